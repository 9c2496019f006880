import { describe, expect, it } from "vitest";
import type { CipValue } from "./types";
import {
  atLiveEnd,
  bucketPoints,
  chartColors,
  currentValues,
  lineChange,
  removeSeries,
  sampleSeries,
  toggleSeries,
  trendPalette,
  trimPoints,
  trendRefusal,
  windowLabel,
  type TrendMap,
  type TrendPoint,
  type TrendSeries,
} from "./trend";

const T0 = 1_700_000_000_000;
const series = (name: string, points: TrendPoint[] = [], color = "#000"): TrendSeries => ({ name, color, points });
const mapOf = (...list: TrendSeries[]): TrendMap => new Map(list.map((s) => [s.name, s]));
const pts = (...ts: number[]) => ts.map((t, i) => ({ t, v: i }));

describe("trimPoints keeps the window plus 5 s and at most 500 points", () => {
  const cases: Array<{ what: string; points: TrendPoint[]; windowSec: number; keptTs: number[] | number }> = [
    { what: "60 s window keeps points up to 65 s old", points: pts(T0 - 66_000, T0 - 65_000, T0 - 64_999, T0), windowSec: 60, keptTs: [T0 - 64_999, T0] },
    { what: "30 s window", points: pts(T0 - 40_000, T0 - 34_000, T0), windowSec: 30, keptTs: [T0 - 34_000, T0] },
    { what: "newest 500 of 800 inside a 300 s window", points: Array.from({ length: 800 }, (_, i) => ({ t: T0 - 800 + i, v: i })), windowSec: 300, keptTs: 500 },
    { what: "empty stays empty", points: [], windowSec: 60, keptTs: [] },
  ];
  it.each(cases)("$what", ({ points, windowSec, keptTs }) => {
    const kept = trimPoints(points, T0, windowSec);
    if (typeof keptTs === "number") {
      expect(kept).toHaveLength(keptTs);
      expect(kept.at(-1)).toEqual(points.at(-1));
      expect(kept[0]).toEqual(points[points.length - keptTs]);
    } else {
      expect(kept.map((p) => p.t)).toEqual(keptTs);
    }
  });
});

describe("toggleSeries", () => {
  it("adds with the palette colour at the series count modulo 8 and one point of the current value", () => {
    let map: TrendMap = new Map();
    for (let i = 0; i < 9; i++) map = toggleSeries(map, `T${i}`, [[`T${i}`, i * 1.5]], T0 + i);
    const colors = [...map.values()].map((s) => s.color);
    expect(colors.slice(0, 8)).toEqual([...trendPalette]);
    expect(colors[8]).toBe(trendPalette[0]);
    expect(map.get("T3")?.points).toEqual([{ t: T0 + 3, v: 4.5 }]);
    // Removing one of three: the next takes the colour at index 2, still in use.
    let three = toggleSeries(toggleSeries(toggleSeries(new Map(), "a", [], T0), "b", [], T0), "c", [], T0);
    three = toggleSeries(three, "a", [], T0);
    expect([...three.keys()]).toEqual(["b", "c"]);
    expect(toggleSeries(three, "d", [], T0).get("d")?.color).toBe(trendPalette[2]);
  });

  // A STRING (NaN), a tag never read, and the last of two same-named pairs.
  const starts: Array<[string, Array<[string, number]>, TrendPoint[]]> = [
    ["a STRING tag starts empty", [["Text", NaN]], []],
    ["a tag without a read value starts empty", [], []],
    ["the last pair of a name counts", [["N", 1], ["N", 2]], [{ t: T0, v: 2 }]],
    ["a zero reading is a real point", [["N", 0]], [{ t: T0, v: 0 }]],
  ];
  it.each(starts)("%s", (_what, current, expected) => {
    const name = current[0]?.[0] ?? "Missing";
    expect(toggleSeries(new Map(), name, current, T0).get(name)?.points).toEqual(expected);
  });

  it("removeSeries keeps the others in order and leaves an unknown name alone", () => {
    const map = mapOf(series("a"), series("b"), series("c"));
    expect([...removeSeries(map, "b").keys()]).toEqual(["a", "c"]);
    expect(removeSeries(map, "zz")).toBe(map);
  });
});

describe("sampleSeries", () => {
  it("appends the current value to every series that has one, trimming as it goes", () => {
    const map = mapOf(series("a", [{ t: T0 - 70_000, v: 9 }, { t: T0 - 1000, v: 1 }]), series("s", [{ t: T0 - 1000, v: 3 }]), series("gone"));
    const next = sampleSeries(map, [["a", 2], ["s", NaN]], T0, 60);
    expect(next.get("a")?.points).toEqual([{ t: T0 - 1000, v: 1 }, { t: T0, v: 2 }]);
    expect(next.get("s")).toBe(map.get("s")); // NaN: untouched
    expect(next.get("gone")).toBe(map.get("gone"));
    expect([...next.keys()]).toEqual(["a", "s", "gone"]);
  });

  it("a steady value polled for two minutes keeps a flat line across the window", () => {
    let map: TrendMap = toggleSeries(new Map(), "Steady", [["Steady", 5]], T0);
    for (let s = 1; s <= 120; s++) map = sampleSeries(map, [["Steady", 5]], T0 + s * 1000, 60);
    const points = map.get("Steady")!.points;
    expect(points.length).toBeGreaterThanOrEqual(60);
    expect(points.every((p) => p.v === 5)).toBe(true);
    expect(points.at(-1)!.t).toBe(T0 + 120_000);
    expect(points[0].t).toBeLessThanOrEqual(T0 + 60_000);
    expect(bucketPoints(points, T0 + 120_000, 60)).toHaveLength(61);
  });

  it("nothing to sample returns the same map", () => {
    const empty: TrendMap = new Map();
    expect(sampleSeries(empty, [["a", 1]], T0, 60)).toBe(empty);
    const map = mapOf(series("a"));
    expect(sampleSeries(map, [["b", 1]], T0, 60)).toBe(map);
  });

  it("a fast poll never grows a series past 500 points", () => {
    let map: TrendMap = mapOf(series("a"));
    for (let i = 0; i < 2000; i++) map = sampleSeries(map, [["a", i]], T0 + i * 50, 300);
    expect(map.get("a")!.points).toHaveLength(500);
    expect(map.get("a")!.points.at(-1)!.v).toBe(1999);
  });
});

describe("bucketPoints", () => {
  const cases: Array<{ what: string; points: TrendPoint[]; windowSec: number; now?: number; expected: Array<{ time: number; value: number }> }> = [
    {
      what: "two samples in one second give one point with the later value",
      points: [{ t: T0 + 100, v: 1 }, { t: T0 + 900, v: 2 }, { t: T0 + 1000, v: 3 }],
      windowSec: 60,
      expected: [{ time: T0 / 1000, value: 2 }, { time: T0 / 1000 + 1, value: 3 }],
    },
    {
      what: "only the window is drawn though 65 s are kept",
      points: [{ t: T0 - 64_000, v: 1 }, { t: T0 - 60_000, v: 2 }, { t: T0, v: 3 }],
      windowSec: 60,
      now: T0,
      expected: [{ time: T0 / 1000 - 60, value: 2 }, { time: T0 / 1000, value: 3 }],
    },
    {
      what: "out-of-order points come out sorted",
      points: [{ t: T0 + 2000, v: 2 }, { t: T0, v: 1 }],
      windowSec: 30,
      expected: [{ time: T0 / 1000, value: 1 }, { time: T0 / 1000 + 2, value: 2 }],
    },
  ];
  it.each(cases)("$what", ({ points, windowSec, now, expected }) => {
    expect(bucketPoints(points, now ?? T0 + 2000, windowSec)).toEqual(expected);
  });
});

describe("chart helpers", () => {
  it.each([
    ["dark", "#8a8a93", "rgba(255,255,255,0.05)"],
    ["", "#8a8a93", "rgba(255,255,255,0.05)"],
    ["light", "#5f6673", "rgba(0,0,0,0.06)"],
  ])("colours for theme %j", (theme, text, grid) => {
    expect(chartColors(theme)).toMatchObject({ text, grid });
  });

  it.each([[30, "30s"], [60, "1m"], [300, "5m"]])("window %d is labelled %s", (sec, label) => {
    expect(windowLabel(sec)).toBe(label);
  });

  it.each([
    ["at the live end after a fit", 99 + 12, 100, true],
    ["newest point just in view", 99 + 1, 100, true],
    ["scrolled so the newest point is out of view", 98, 100, false],
    ["zoomed far back", 40, 100, false],
  ])("%s", (_what, to, bars, follows) => {
    expect(atLiveEnd(to, bars)).toBe(follows);
  });

  it("currentValues pairs listed tags with numeric values only while connected with values", () => {
    const tags = [{ name: "A" }, { name: "B" }, { name: "S" }];
    expect(currentValues(true, tags, [{ Dint: 3 }, { Bool: true }, { String: "x" }])).toEqual([["A", 3], ["B", 1], ["S", NaN]]);
    expect(currentValues(false, tags, [{ Dint: 3 }])).toEqual([]);
    expect(currentValues(true, tags, [])).toEqual([]);
  });
});

describe("lineChange", () => {
  const b = (...pairs: Array<[number, number]>) => pairs.map(([time, value]) => ({ time, value }));
  it.each([
    ["unchanged", b([1, 1], [2, 2]), b([1, 1], [2, 2]), { kind: "none" }],
    ["the last second got a later value", b([1, 1], [2, 2]), b([1, 1], [2, 5]), { kind: "append", buckets: b([2, 5]) }],
    ["one new second", b([1, 1], [2, 2]), b([1, 1], [2, 2], [3, 3]), { kind: "append", buckets: b([3, 3]) }],
    ["a new second and a later value of the last", b([1, 1], [2, 2]), b([1, 1], [2, 4], [3, 3]), { kind: "append", buckets: b([2, 4], [3, 3]) }],
    ["the oldest second left the window", b([1, 1], [2, 2]), b([2, 2], [3, 3]), { kind: "set" }],
    ["an older value differs", b([1, 1], [2, 2], [3, 3]), b([1, 9], [2, 2], [3, 3]), { kind: "set" }],
    ["two new seconds at once", b([1, 1]), b([1, 1], [2, 2], [3, 3]), { kind: "set" }],
    ["first data", [], b([1, 1]), { kind: "set" }],
    ["emptied", b([1, 1]), [], { kind: "set" }],
    ["still empty", [], [], { kind: "none" }],
  ])("%s", (_what, old, next, change) => {
    expect(lineChange(old, next)).toEqual(change);
  });
});

describe("what the trend refuses", () => {
  it.each([
    ["real", { Real: null }, null],
    ["bool", { Bool: false }, null],
    ["dint", undefined, null],
    // a type the page does not know draws when its value is a number
    ["usint", { Sint: 3 }, null],
    ["string", undefined, "STRING holds text; the trend draws numbers only"],
    ["dword", undefined, "DWORD comes as raw bytes; the trend draws numbers only"],
    ["lint", { Bytes: [0, 0, 0, 0, 0, 0, 0, 1] }, "LINT comes as raw bytes; the trend draws numbers only"],
    // a type named by its own name read as bytes, and a row named by its index
    ["DriveInfo", { Bytes: [1, 2] }, "DriveInfo comes as raw bytes; the trend draws numbers only"],
    // a structure, whatever its value reads as
    ["STRUCT DriveInfo", { Bytes: [1, 2] }, "DriveInfo is a structure; the trend draws numbers only"],
    ["STRUCT DriveInfo", { Dint: 4 }, "DriveInfo is a structure; the trend draws numbers only"],
    ["STRUCT", undefined, "This tag is a structure; the trend draws numbers only"],
    ["—", { String: "x" }, "This tag holds text; the trend draws numbers only"],
  ] as const)("%s with %j", (type, value, reason) => {
    expect(trendRefusal(type, value as CipValue | undefined)).toBe(reason);
  });
});
