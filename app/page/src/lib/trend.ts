// Trend series: adding, sampling and trimming in the main window, and the
// one-second buckets the chart draws. Pure functions; time is passed in.
import type { CipTag, CipValue } from "./types";
import { isStructureType, numericValueOf } from "./values";

export interface TrendPoint {
  t: number;
  v: number;
}

export interface TrendSeries {
  name: string;
  color: string;
  points: TrendPoint[];
}

export type TrendMap = ReadonlyMap<string, TrendSeries>;

export const trendPalette = ["#3b82f6", "#ef4444", "#22c55e", "#f59e0b", "#a855f7", "#ec4899", "#14b8a6", "#f97316"] as const;
export const TREND_WINDOWS = [30, 60, 300] as const;
export type TrendWindow = (typeof TREND_WINDOWS)[number];
export const TREND_SLACK_MS = 5000;
export const TREND_MAX_POINTS = 500;

// (name, numeric value) for each listed tag while the session has values.
export function currentValues(connected: boolean, tags: readonly CipTag[], values: readonly CipValue[]): Array<[string, number]> {
  if (!connected || values.length === 0) return [];
  return tags.map((tag, i) => [tag.name, numericValueOf(values[i])]);
}

// Types whose values carry no number the trend could draw.
const TEXT_TYPES = new Set(["string"]);
const BYTES_TYPES = new Set(["dword", "lint", "bytes"]);

// Why a tag cannot go on the trend, in one line, or null when it can: its last
// value is not a number (text, raw bytes), or, before any value, its type says
// it will not be one.
export function trendRefusal(type: string, value?: CipValue): string | null {
  // Whatever its value reads as, a structure has no one number to draw.
  if (isStructureType(type)) {
    const name = type.slice("STRUCT".length).trim();
    return `${name === "" ? "This tag" : name} is a structure; the trend draws numbers only`;
  }
  const t = type.toLowerCase();
  const text = value ? "String" in value : TEXT_TYPES.has(t);
  const drawable = value ? !Number.isNaN(numericValueOf(value)) : !text && !BYTES_TYPES.has(t);
  if (drawable) return null;
  // Elementary types in their upper-case names, a structure's by its own.
  const what = t === "" || t === "—" ? "This tag" : /^[a-z]+$/.test(type) ? type.toUpperCase() : type;
  return text ? `${what} holds text; the trend draws numbers only` : `${what} comes as raw bytes; the trend draws numbers only`;
}

function lastValueOf(current: ReadonlyArray<[string, number]>, name: string): number | undefined {
  let found: number | undefined;
  for (const [n, v] of current) if (n === name) found = v;
  return found;
}

// Points newer than the window plus its slack, and only the newest 500 of those.
export function trimPoints(points: readonly TrendPoint[], now: number, windowSec: number): TrendPoint[] {
  const cutoff = now - windowSec * 1000 - TREND_SLACK_MS;
  const kept = points.filter((p) => p.t > cutoff);
  return kept.length > TREND_MAX_POINTS ? kept.slice(kept.length - TREND_MAX_POINTS) : kept;
}

// Adds or removes a trended tag. A tag without a numeric value (a STRING, or
// none read yet) starts with no points rather than an invented 0.
export function toggleSeries(map: TrendMap, name: string, current: ReadonlyArray<[string, number]>, now: number): Map<string, TrendSeries> {
  const next = new Map(map);
  if (next.has(name)) {
    next.delete(name);
    return next;
  }
  const v = lastValueOf(current, name);
  const points = v === undefined || Number.isNaN(v) ? [] : [{ t: now, v }];
  next.set(name, { name, color: trendPalette[map.size % trendPalette.length], points });
  return next;
}

export function removeSeries(map: TrendMap, name: string): TrendMap {
  if (!map.has(name)) return map;
  const next = new Map(map);
  next.delete(name);
  return next;
}

// One sampling step. Every completed poll samples, so a steady value keeps a
// flat line across the window instead of being trimmed away. Returns the same
// map when nothing changed.
export function sampleSeries(map: TrendMap, current: ReadonlyArray<[string, number]>, now: number, windowSec: number): TrendMap {
  if (map.size === 0) return map;
  let changed = false;
  const next = new Map<string, TrendSeries>();
  for (const [name, series] of map) {
    const v = lastValueOf(current, name);
    if (v === undefined || Number.isNaN(v)) {
      next.set(name, series);
      continue;
    }
    changed = true;
    next.set(name, { ...series, points: trimPoints([...series.points, { t: now, v }], now, windowSec) });
  }
  return changed ? next : map;
}

// The chart's data for one series: the points inside the window in one-second
// buckets (the latest value of a second wins), oldest first.
export function bucketPoints(points: readonly TrendPoint[], now: number, windowSec: number): Array<{ time: number; value: number }> {
  const cutoff = now - windowSec * 1000;
  const buckets = new Map<number, number>();
  for (const p of points) {
    if (p.t < cutoff) continue;
    buckets.set(Math.floor(p.t / 1000), p.v);
  }
  return [...buckets].sort((a, b) => a[0] - b[0]).map(([time, value]) => ({ time, value }));
}

export interface ChartColors {
  text: string;
  grid: string;
  crosshair: string;
}

export function chartColors(theme: string): ChartColors {
  return theme === "light"
    ? { text: "#5f6673", grid: "rgba(0,0,0,0.06)", crosshair: "rgba(0,0,0,0.08)" }
    : { text: "#8a8a93", grid: "rgba(255,255,255,0.05)", crosshair: "rgba(255,255,255,0.08)" };
}

export function windowLabel(sec: number): string {
  return sec >= 60 ? `${sec / 60}m` : `${sec}s`;
}

// The chart keeps a right offset of this many bars beyond the newest point.
export const RIGHT_OFFSET_BARS = 12;
// The view is at the live end while the right edge of its visible logical range
// (bar indices from the first point) lies no more than 11 bars left of the live
// end, i.e. the newest point is still in view.
export const FOLLOW_BOUND = -11;
export function atLiveEnd(rangeTo: number, barCount: number): boolean {
  return rangeTo - (barCount - 1 + RIGHT_OFFSET_BARS) >= FOLLOW_BOUND;
}

export type Bucket = { time: number; value: number };

// How a drawn line gets from `old` to `next`: nothing, a few updates at its end
// (the usual poll: the last second's value, or one new second), or new data.
export type LineChange = { kind: "none" } | { kind: "append"; buckets: Bucket[] } | { kind: "set" };

export function lineChange(old: readonly Bucket[], next: readonly Bucket[]): LineChange {
  if (old.length === 0 || next.length === 0 || old[0].time !== next[0].time) {
    return old.length === 0 && next.length === 0 ? { kind: "none" } : { kind: "set" };
  }
  const grown = next.length - old.length;
  if (grown < 0 || grown > 1) return { kind: "set" };
  // Everything before the old last bucket must be as drawn.
  for (let i = 0; i < old.length - 1; i++) {
    if (old[i].time !== next[i].time || old[i].value !== next[i].value) return { kind: "set" };
  }
  const last = old.length - 1;
  if (old[last].time !== next[last].time) return { kind: "set" };
  const buckets = next.slice(old[last].value === next[last].value ? old.length : last);
  return buckets.length === 0 ? { kind: "none" } : { kind: "append", buckets };
}
