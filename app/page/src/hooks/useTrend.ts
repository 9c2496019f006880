// The main window's trend series: toggled from the tag table, sampled at every
// completed poll of the scanner, trimmed to the window.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentValues, removeSeries, sampleSeries, toggleSeries, type TrendMap, type TrendSeries } from "../lib/trend";
import type { CipTag, CipValue } from "../lib/types";

export interface Trend {
  series: TrendMap;
  // Whether any series has a point in the window (a chart with none says so).
  hasData: boolean;
  list: readonly TrendSeries[];
  windowSec: number;
  setWindowSec: (sec: number) => void;
  toggle: (name: string) => void;
  remove: (name: string) => void;
}

// `device`: the address of the session the values come from; a session with
// another device starts the trend empty, as the old device's series say nothing of it.
export function useTrend(
  connected: boolean,
  tags: readonly CipTag[],
  values: readonly CipValue[],
  pollCount: number,
  device: string | null = null,
): Trend {
  const [series, setSeries] = useState<TrendMap>(() => new Map());
  const [windowSec, setWindowSec] = useState(60);
  const latest = useRef({ connected, tags, values });
  latest.current = { connected, tags, values };

  const toggle = useCallback((name: string) => {
    const { connected: c, tags: t, values: v } = latest.current;
    setSeries((old) => toggleSeries(old, name, currentValues(c, t, v), Date.now()));
  }, []);
  const remove = useCallback((name: string) => setSeries((old) => removeSeries(old, name)), []);

  // Every completed poll samples the trended tags, and so does a window change.
  useEffect(() => {
    // Nothing trended: the values are not even gathered.
    setSeries((old) => (old.size === 0 ? old : sampleSeries(old, currentValues(connected, tags, values), Date.now(), windowSec)));
  }, [connected, pollCount, values, tags, windowSec]);

  const lastDevice = useRef(device);
  useEffect(() => {
    if (device === null || device === lastDevice.current) return;
    if (lastDevice.current !== null) setSeries(new Map());
    lastDevice.current = device;
  }, [device]);

  const list = useMemo(() => [...series.values()], [series]);
  const since = Date.now() - windowSec * 1000;
  const hasData = list.some((s) => s.points.some((p) => p.t >= since));
  return { series, hasData, list, windowSec, setWindowSec, toggle, remove };
}
