import { beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { MainWindow } from "../MainWindow";
import type { TrendCanvasProps } from "../../components/TrendCanvas";
import type { CipTag } from "../../lib/types";
import type { FakeNative } from "../../testing/fakeNative";
import { click, mount, settle, type, useFakeNative, type Mounted } from "../../testing/render";

// The chart widget needs a real canvas; the pane is tested against what it is given.
const drawn: TrendCanvasProps[] = [];
vi.mock("../../components/TrendCanvas", () => ({
  TrendCanvas: (props: TrendCanvasProps) => {
    drawn.push(props);
    return <div data-testid="trend-canvas" />;
  },
}));

const TAGS: CipTag[] = [
  { name: "Speed", data_type: "real", element_count: 1 },
  { name: "Label", data_type: "string", element_count: 1 },
  { name: "Count", data_type: "dint", element_count: 1 },
];

let native: FakeNative;
let reads: unknown[][];

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

async function connected(): Promise<Mounted> {
  const t = await mount(<MainWindow />);
  await click(t.byTestId("connect-button"));
  await settle();
  return t;
}

const lastSeries = () => drawn.at(-1)!.series;
const rowButton = (t: Mounted, i: number) => t.allByTestId("trend-toggle")[i];

useFakeNative((n) => (native = n), { intervals: true, width: 1280 });

beforeEach(() => {
  drawn.length = 0;
  reads = [[{ Real: 1.5 }, { String: "abc" }, { Dint: 4 }]];
  native.on("connect", () => null);
  native.on("disconnect", () => null);
  native.on("browse_tags", () => TAGS);
  native.on("read_tags", () => reads[Math.min(reads.length - 1, native.callsOf("read_tags").length - 1)]);
});

describe("trend pane", () => {
  it("shows the empty text, then draws each added series with its colour", async () => {
    const t = await connected();
    await click(t.byTestId("pane-trend"));
    expect(t.byTestId("trend-empty").textContent).toBe('Click "Add" on a tag row to add it to the trend');
    await click(rowButton(t, 0));
    await click(rowButton(t, 2));
    expect(t.byTestId("pane-trend").textContent).toBe("Trend (2)");
    expect(lastSeries().map((s) => [s.name, s.color, s.points.map((p) => p.v)])).toEqual([
      ["Speed", "#3b82f6", [1.5]],
      ["Count", "#ef4444", [4]],
    ]);
    expect(rowButton(t, 0).textContent).toBe("Remove");
    await click(t.byText("×", "button"));
    expect(lastSeries().map((s) => s.name)).toEqual(["Count"]);
    await click(t.byTestId("trend-window-30"));
    expect(drawn.at(-1)!.windowSec).toBe(30);
    expect(t.byTestId("trend-window-30").getAttribute("aria-pressed")).toBe("true");
    expect(["30s", "1m", "5m"]).toEqual([30, 60, 300].map((s) => t.byTestId(`trend-window-${s}`).textContent));
    await click(rowButton(t, 2));
    expect(t.byTestId("trend-empty")).toBeTruthy();
  });

  it.each([
    ["STRING", "Label", { String: "abc" }, "STRING holds text; the trend draws numbers only"],
    ["DWORD", "Flags", { Bytes: [1, 0, 0, 128] }, "DWORD comes as raw bytes; the trend draws numbers only"],
    ["LINT", "Total", { Bytes: [1, 0, 0, 0, 0, 0, 0, 0] }, "LINT comes as raw bytes; the trend draws numbers only"],
  ])("a %s tag is refused with its reason beside its Add, and nothing is trended", async (type, name, value, reason) => {
    native.on("browse_tags", () => [TAGS[0], { name, data_type: type.toLowerCase(), element_count: 1 }]);
    reads = [[{ Real: 1.5 }, value]];
    const t = await connected();
    await click(t.byTestId("pane-trend"));
    await click(rowButton(t, 1));
    expect(t.byTestId("trend-refusal").textContent).toBe(reason);
    expect(t.byTestId("trend-refusal").getAttribute("role")).toBe("status");
    // shown in the row it was asked in
    expect(t.byTestId("trend-refusal").closest("tr")).toBe(rowButton(t, 1).closest("tr"));
    expect(rowButton(t, 1).textContent).toBe("Add");
    expect(t.queryByTestId("trend-empty")).not.toBeNull();
    expect(t.byTestId("pane-trend").textContent).toBe("Trend");
    expect(t.queryByTestId("write-dialog")).toBeNull();
    // a drawable row beside it is added as ever
    await click(rowButton(t, 0));
    expect(lastSeries().map((s) => s.name)).toEqual(["Speed"]);
  });

  it("before any value is read, the tag's type decides", async () => {
    native.on("read_tags", () => new Promise(() => {}));
    const t = await connected();
    expect(t.allByTestId("tag-table-row").map((r) => r.querySelector("td[data-column=value]")!.textContent)).toEqual(["—", "—", "—"]);
    await click(rowButton(t, 1));
    expect(t.byTestId("trend-refusal").textContent).toBe("STRING holds text; the trend draws numbers only");
    await click(rowButton(t, 2));
    expect(rowButton(t, 2).textContent).toBe("Remove");
  });

  it("a steady value gets a sample at every completed poll", async () => {
    const t = await connected();
    await click(t.byTestId("pane-trend"));
    await click(rowButton(t, 2));
    for (let i = 0; i < 5; i++) await advance(1000);
    const points = lastSeries()[0].points;
    expect(points.length).toBe(6);
    expect(points.every((p) => p.v === 4)).toBe(true);
  });

  it("shows Reset while the view has left the live end; Reset follows and fits again", async () => {
    const t = await connected();
    await click(t.byTestId("pane-trend"));
    await click(rowButton(t, 0));
    expect(t.queryByTestId("trend-reset")).toBeNull();
    await act(async () => drawn.at(-1)!.onFollowChange(false));
    const reset = t.byTestId("trend-reset");
    expect(reset.getAttribute("aria-label")).toBe("Reset chart view to follow live data");
    expect(drawn.at(-1)!.follow).toBe(false);
    await click(reset);
    expect(t.queryByTestId("trend-reset")).toBeNull();
    expect(drawn.at(-1)).toMatchObject({ follow: true, resetCount: 1 });
  });

  it("Remove from a row does not open the write dialog", async () => {
    const t = await connected();
    await click(rowButton(t, 0));
    expect(t.queryByTestId("write-dialog")).toBeNull();
  });
});

describe("the trend across devices and themes", () => {
  const connectTo = async (t: Mounted, host: string) => {
    await type(t.byTestId<HTMLInputElement>("connection-host"), host);
    await click(t.byTestId("connect-button"));
    await settle();
  };

  it("a session with another device starts the chart empty; the same device again keeps its series", async () => {
    const t = await mount(<MainWindow />);
    await connectTo(t, "10.0.0.1");
    await click(t.byTestId("pane-trend"));
    await click(rowButton(t, 0));
    await click(t.byTestId("disconnect-button"));
    await connectTo(t, "10.0.0.1");
    expect(lastSeries().map((s) => s.name)).toEqual(["Speed"]);
    await click(t.byTestId("disconnect-button"));
    await connectTo(t, "10.0.0.2");
    expect(t.byTestId("trend-empty")).toBeTruthy();
    expect(t.byTestId("pane-trend").textContent).toBe("Trend");
  });

  it("a trended tag without a value in the window says there is no data yet", async () => {
    // the first read still out when the tag is added
    let answer: (values: unknown[]) => void = () => {};
    native.on("read_tags", () => new Promise((resolve) => (answer = resolve)));
    const t = await connected();
    await click(t.byTestId("pane-trend"));
    await click(rowButton(t, 0));
    expect(t.byTestId("trend-no-data").textContent).toBe("No data yet in the last 1m for the trended tags");
    await act(async () => answer(reads[0]));
    await settle();
    expect(t.queryByTestId("trend-no-data")).toBeNull();
  });

  it("the chart takes the theme the page applies: the system's light preference, unless data-theme forces one", async () => {
    let light = true;
    const listeners = new Set<() => void>();
    vi.stubGlobal("matchMedia", (query: string) => ({
      get matches() {
        return query === "(prefers-color-scheme: light)" && light;
      },
      addEventListener: (_: string, cb: () => void) => listeners.add(cb),
      removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
    }));
    const t = await connected();
    await click(t.byTestId("pane-trend"));
    await click(rowButton(t, 0));
    expect(drawn.at(-1)!.theme).toBe("light");
    light = false;
    await act(async () => listeners.forEach((cb) => cb()));
    expect(drawn.at(-1)!.theme).toBe("dark");
    document.documentElement.setAttribute("data-theme", "light");
    await settle();
    expect(drawn.at(-1)!.theme).toBe("light");
    document.documentElement.removeAttribute("data-theme");
    await settle();
    expect(drawn.at(-1)!.theme).toBe("dark");
  });
});
