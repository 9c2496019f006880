// The one place that knows the chart widget: draws the trend series as lines
// and reports whether the user's view is at the live end.
import { useEffect, useRef } from "react";
import {
  ColorType,
  CrosshairMode,
  LineSeries,
  LineStyle,
  LineType,
  createChart,
  type IChartApi,
  type ISeriesApi,
  type LogicalRange,
  type UTCTimestamp,
} from "lightweight-charts";
import { pageLocale } from "../lib/locale";
import { RIGHT_OFFSET_BARS, atLiveEnd, bucketPoints, chartColors, trendPalette, type TrendSeries } from "../lib/trend";

export interface TrendCanvasProps {
  series: readonly TrendSeries[];
  windowSec: number;
  theme: string;
  follow: boolean;
  // Bumped by "Reset": fit the view to all content again.
  resetCount: number;
  onFollowChange: (follow: boolean) => void;
}

export function TrendCanvas({ series, windowSec, theme, follow, resetCount, onFollowChange }: TrendCanvasProps) {
  const host = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const lines = useRef<Array<ISeriesApi<"Line">>>([]);
  const ownChange = useRef(false);
  const barCount = useRef(0);
  const lastSeriesCount = useRef(-1);
  const followNow = useRef(follow);
  followNow.current = follow;
  const report = useRef(onFollowChange);
  report.current = onFollowChange;

  const fit = () => {
    const c = chart.current;
    if (!c) return;
    ownChange.current = true;
    c.timeScale().fitContent();
    // A fit that does not move the range reports nothing; the mark must not
    // swallow the user's next move.
    requestAnimationFrame(() => {
      ownChange.current = false;
    });
  };

  useEffect(() => {
    const el = host.current;
    if (!el) return undefined;
    const colors = chartColors(theme);
    const crosshairLine = { color: colors.crosshair, style: LineStyle.Dashed, width: 1 as const };
    const c = createChart(el, {
      autoSize: true,
      // The widget formats with the web view's locale, which is "C" under LANG=C.
      localization: { locale: pageLocale() },
      layout: { background: { type: ColorType.Solid, color: "transparent" }, textColor: colors.text, attributionLogo: false },
      grid: { vertLines: { color: colors.grid }, horzLines: { color: colors.grid } },
      crosshair: { mode: CrosshairMode.Normal, vertLine: crosshairLine, horzLine: crosshairLine },
      rightPriceScale: { borderColor: colors.grid, scaleMargins: { top: 0.1, bottom: 0.1 } },
      timeScale: { borderColor: colors.grid, timeVisible: true, secondsVisible: true, rightOffset: RIGHT_OFFSET_BARS, barSpacing: 6 },
    });
    const onRange = (range: LogicalRange | null) => {
      if (ownChange.current) {
        ownChange.current = false;
        return;
      }
      if (!range) return;
      const live = atLiveEnd(range.to, barCount.current);
      if (live !== followNow.current) report.current(live);
    };
    c.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    chart.current = c;
    lines.current = [];
    lastSeriesCount.current = -1;
    report.current(true);
    return () => {
      c.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      c.remove();
      chart.current = null;
      lines.current = [];
    };
  }, [theme]);

  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    for (const line of lines.current) c.removeSeries(line);
    lines.current = [];
    const now = Date.now();
    const times = new Set<number>();
    series.forEach((s, i) => {
      const line = c.addSeries(LineSeries, {
        color: s.color || trendPalette[i % trendPalette.length],
        lineWidth: 1.5 as never,
        lineType: LineType.Curved,
        lastValueVisible: false,
        priceLineVisible: false,
        title: s.name,
      });
      const data = bucketPoints(s.points, now, windowSec);
      for (const d of data) times.add(d.time);
      if (data.length > 0) line.setData(data.map((d) => ({ time: d.time as UTCTimestamp, value: d.value })));
      lines.current.push(line);
    });
    barCount.current = times.size;
    const countChanged = series.length !== lastSeriesCount.current;
    lastSeriesCount.current = series.length;
    if (countChanged && !followNow.current) report.current(true);
    if (series.length > 0 && (followNow.current || countChanged)) fit();
  }, [series, windowSec, follow, theme]);

  useEffect(() => {
    if (resetCount > 0) fit();
  }, [resetCount]);

  return <div ref={host} role="img" aria-label="Trend chart showing live data" data-testid="trend-canvas" style={{ flex: 1, minHeight: 0, position: "relative" }} />;
}
