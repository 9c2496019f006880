import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { REDRAW_MS, TrendCanvas, type TrendCanvasProps } from "./TrendCanvas";
import type { TrendSeries } from "../lib/trend";
import { createRoot, type Root } from "react-dom/client";
import type { ReactNode } from "react";
import "../testing/render";

// The widget, as far as the canvas uses it: what it was asked to draw.
const LINE_NAMES: Record<string, string> = { "#3b82f6": "A", "#ef4444": "B" };
const calls: string[] = [];
let rangeListener: ((range: { from: number; to: number } | null) => void) | null = null;
// The axis width the widget reports (0 before layout: the fit stands).
const fitted = { width: 0 };
vi.mock("lightweight-charts", () => {
  const series = (title: string) => ({
    setData: (d: unknown[]) => calls.push(`set ${title} ${d.length}`),
    update: (p: { time: number; value: number }) => calls.push(`update ${title} ${p.time}=${p.value}`),
  });
  return {
    ColorType: { Solid: "solid" },
    CrosshairMode: { Normal: 0 },
    LineStyle: { Dashed: 2 },
    LineType: { Curved: 2 },
    LineSeries: {},
    createChart: (_el: unknown, options: { layout: { textColor: string } }) => {
      calls.push(`create ${options.layout.textColor}`);
      return {
        // Lines are told apart by colour: a title would be drawn across the plot.
        addSeries: (_def: unknown, o: { title: string; color: string }) => {
          const name = LINE_NAMES[o.color];
          calls.push(o.title === "" ? `add ${name}` : `add ${name} titled ${o.title}`);
          return series(name);
        },
        removeSeries: () => calls.push("remove"),
        remove: () => calls.push("destroy"),
        timeScale: () => ({
          fitContent: () => calls.push("fit"),
          width: () => fitted.width,
          setVisibleLogicalRange: (r: { from: number; to: number }) => calls.push(`range ${r.from.toFixed(2)}..${r.to}`),
          subscribeVisibleLogicalRangeChange: (f: typeof rangeListener) => {
            rangeListener = f;
          },
          unsubscribeVisibleLogicalRangeChange: () => {
            rangeListener = null;
          },
        }),
      };
    },
  };
});

const NOW = 1_700_000_100_000;
const line = (name: string, values: number[], color = "#3b82f6"): TrendSeries => ({
  name,
  color,
  points: values.map((v, i) => ({ t: NOW - (values.length - 1 - i) * 1000, v })),
});

function props(over: Partial<TrendCanvasProps>): TrendCanvasProps {
  return { series: [], windowSec: 60, theme: "dark", follow: true, resetCount: 0, onFollowChange: () => {}, ...over };
}

beforeEach(() => {
  calls.length = 0;
  fitted.width = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance", "requestAnimationFrame"] });
  vi.setSystemTime(NOW);
});

let root: Root | null = null;
// Rendered without the shared helper: it waits on real timers, these are faked.
async function mount(ui: ReactNode) {
  const host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(ui));
  return { rerender: (next: ReactNode) => act(async () => root!.render(next)) };
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.useRealTimers();
});

describe("TrendCanvas", () => {
  it("leaves room at the left of a fit for the first time label", async () => {
    // two bars and the right offset of 12: 13.5 bars over 270 px, 20 px a bar, so 32 px are 1.6 bars
    fitted.width = 270;
    await mount(<TrendCanvas {...props({ series: [line("A", [1, 2])] })} />);
    expect(calls.slice(-2)).toEqual(["fit", "range -2.10..13"]);
  });

  it("draws new lines at once and new samples at most every REDRAW_MS, the newest second as an update", async () => {
    const t = await mount(<TrendCanvas {...props({ series: [line("A", [1, 2])] })} />);
    expect(calls).toEqual(["create #8a8a93", "add A", "set A 2", "fit"]);
    calls.length = 0;
    // Three polls within REDRAW_MS: one redraw, with the last of them.
    for (const v of [3, 4, 5]) await t.rerender(<TrendCanvas {...props({ series: [line("A", [1, 2, v])] })} />);
    expect(calls).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(REDRAW_MS);
    });
    expect(calls).toEqual(["set A 3", "fit"]);
    calls.length = 0;
    // Same seconds, a later value of the newest: one update, no new fit.
    await act(async () => {
      vi.advanceTimersByTime(REDRAW_MS);
    });
    await t.rerender(<TrendCanvas {...props({ series: [{ ...line("A", [1, 2, 9]), points: line("A", [1, 2, 9]).points }] })} />);
    expect(calls).toEqual([`update A ${NOW / 1000}=9`]);
    calls.length = 0;
    // A second line: all lines again, at once.
    await t.rerender(<TrendCanvas {...props({ series: [line("A", [1, 2, 9]), line("B", [7], "#ef4444")] })} />);
    expect(calls).toEqual(["remove", "add A", "add B", "set A 3", "set B 1", "fit"]);
  });

  it("reports leaving the live end, and a theme change builds the chart anew", async () => {
    const follow: boolean[] = [];
    const t = await mount(<TrendCanvas {...props({ series: [line("A", [1, 2, 3])], onFollowChange: (f) => follow.push(f) })} />);
    await act(async () => {
      vi.advanceTimersByTime(50); // the fit's own range change has passed
    });
    rangeListener!({ from: 0, to: 1 });
    expect(follow).toEqual([true, false]);
    calls.length = 0;
    await t.rerender(<TrendCanvas {...props({ series: [line("A", [1, 2, 3])], theme: "light", follow: false })} />);
    expect(calls.slice(0, 3)).toEqual(["destroy", "create #5f6673", "add A"]);
  });
});
