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
import { RIGHT_OFFSET_BARS, atLiveEnd, bucketPoints, chartColors, lineChange, trendPalette, type Bucket, type TrendSeries } from "../lib/trend";

interface DrawnLine {
  title: string;
  color: string;
  line: ISeriesApi<"Line">;
  data: Bucket[];
}

const asLineData = (b: Bucket) => ({ time: b.time as UTCTimestamp, value: b.value });

export const REDRAW_MS = 250;

const lookOf = (s: TrendSeries, i: number) => ({ title: s.name, color: s.color || trendPalette[i % trendPalette.length] });
const sameLooks = (lines: readonly DrawnLine[], series: readonly TrendSeries[]) =>
  lines.length === series.length &&
  lines.every((l, i) => {
    const look = lookOf(series[i], i);
    return l.title === look.title && l.color === look.color;
  });

export interface TrendCanvasProps {
  series: readonly TrendSeries[];
  windowSec: number;
  theme: string;
  follow: boolean;
  // Bumped by "Reset": fit the view to all content again.
  resetCount: number;
  onFollowChange: (follow: boolean) => void;
}

const LEFT_LABEL_ROOM_PX = 32;

export function TrendCanvas({ series, windowSec, theme, follow, resetCount, onFollowChange }: TrendCanvasProps) {
  const host = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const lines = useRef<DrawnLine[]>([]);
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
    const scale = c.timeScale();
    scale.fitContent();
    // The fit puts the first point at the left edge, where the axis would cut its
    // time label in half: leave the label's half-width free there. The range is
    // worked out from the bars, as the widget applies its fit only when it draws.
    const width = scale.width();
    const bars = barCount.current;
    if (width > 0 && bars > 0) {
      const to = bars - 1 + RIGHT_OFFSET_BARS;
      const perBar = width / (to + 0.5);
      scale.setVisibleLogicalRange({ from: -0.5 - LEFT_LABEL_ROOM_PX / perBar, to });
    }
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
      // A value label at the top or bottom edge that would be drawn cut is left out.
      rightPriceScale: { borderColor: colors.grid, scaleMargins: { top: 0.1, bottom: 0.1 }, entireTextOnly: true },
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

  // The latest inputs, for a redraw that runs later than the render asked for it.
  const drawn = useRef({ series, windowSec, follow });
  const lastDraw = useRef(-Infinity);
  const pendingDraw = useRef<ReturnType<typeof setTimeout> | null>(null);

  const draw = () => {
    pendingDraw.current = null;
    const c = chart.current;
    if (!c) return;
    const { series, windowSec } = drawn.current;
    lastDraw.current = performance.now();
    const now = Date.now();
    const data = series.map((s) => bucketPoints(s.points, now, windowSec));
    const looks = series.map(lookOf);
    const sameLines = sameLooks(lines.current, series);
    let grew = !sameLines;
    if (!sameLines) {
      for (const l of lines.current) c.removeSeries(l.line);
      lines.current = looks.map((look) => ({
        ...look,
        data: [],
        line: c.addSeries(LineSeries, {
          color: look.color,
          lineWidth: 1.5 as never,
          lineType: LineType.Curved,
          lastValueVisible: false,
          priceLineVisible: false,
          // The legend names the lines: a title would be drawn across the plot
          // on a label of the line's colour.
          title: "",
        }),
      }));
    }
    // A poll mostly changes the newest second only: update that instead of
    // handing the widget every point again.
    lines.current.forEach((l, i) => {
      const next = data[i];
      const change = lineChange(l.data, next);
      if (change.kind === "set") {
        l.line.setData(next.map(asLineData));
        grew = true;
      } else if (change.kind === "append") {
        for (const bucket of change.buckets) l.line.update(asLineData(bucket));
        grew ||= next.length > l.data.length;
      }
      l.data = next;
    });
    const times = new Set<number>();
    for (const d of data) for (const bucket of d) times.add(bucket.time);
    barCount.current = times.size;
    const countChanged = series.length !== lastSeriesCount.current;
    lastSeriesCount.current = series.length;
    if (countChanged && !followNow.current) report.current(true);
    if (series.length > 0 && (countChanged || (followNow.current && grew))) fit();
  };

  // A new set of lines, a new window or a change of following draws at once;
  // new samples at most every REDRAW_MS (polls can come every 50 ms, and the
  // chart's buckets are whole seconds).
  useEffect(() => {
    const before = drawn.current;
    drawn.current = { series, windowSec, follow };
    if (!chart.current) return;
    const now = performance.now();
    const reshaped = !sameLooks(lines.current, series) || before.windowSec !== windowSec || before.follow !== follow;
    if (reshaped || now - lastDraw.current >= REDRAW_MS) {
      if (pendingDraw.current !== null) clearTimeout(pendingDraw.current);
      draw();
    } else {
      pendingDraw.current ??= setTimeout(draw, REDRAW_MS - (now - lastDraw.current));
    }
  }, [series, windowSec, follow, theme]);

  useEffect(
    () => () => {
      if (pendingDraw.current !== null) clearTimeout(pendingDraw.current);
    },
    [],
  );

  useEffect(() => {
    if (resetCount > 0) fit();
  }, [resetCount]);

  return <div ref={host} role="img" aria-label="Trend chart showing live data" data-testid="trend-canvas" style={{ flex: 1, minHeight: 0, position: "relative" }} />;
}
