// An accessibility engine's view of the main screens: what a screen reader
// meets in the wide and the compact layout, connected, with the log and the
// packet list holding rows.
import axe from "axe-core";
import { beforeEach, describe, expect, it, vi } from "vitest";
import pageDocument from "../../index.html?raw";
import { MainWindow } from "./MainWindow";
import type { PacketRecord } from "../lib/packets";
import type { CipTag } from "../lib/types";
import type { FakeNative } from "../testing/fakeNative";
import { click, frameDrawn, mount, settle, setWidth, useFakeNative, type Mounted } from "../testing/render";

// The chart widget needs a real canvas.
vi.mock("../components/TrendCanvas", () => ({ TrendCanvas: () => <div data-testid="trend-canvas" /> }));

const TAGS: CipTag[] = [
  { name: "Program:Main.Conveyor_Line_A.Station_12.RunFeedback", data_type: "real", element_count: 1 },
  { name: "Program:Main.Conveyor_Line_A.Station_13.RunFeedback", data_type: "real", element_count: 1 },
];

const frame = (direction: "Tx" | "Rx"): PacketRecord => ({ direction, command: 0x6f, session: 7, timestamp_ms: 1_700_000_000_000, bytes: [1, 2, 3, 4] });

let native: FakeNative;
useFakeNative((n) => (native = n));

beforeEach(() => {
  // The document the window loads gives its language and title.
  const loaded = new DOMParser().parseFromString(pageDocument, "text/html");
  document.documentElement.lang = loaded.documentElement.lang;
  document.title = loaded.title;
  native.on("connect", () => null);
  native.on("disconnect", () => null);
  native.on("browse_tags", () => TAGS);
  native.on("read_tags", () => [{ Real: 1.5 }, { Real: 2.5 }]);
});

// Every rule the engine holds but contrast, which needs a laid-out page (the
// real window's suite looks at the colours).
async function violations(): Promise<string[]> {
  const result = await axe.run(document, { rules: { "color-contrast": { enabled: false } } });
  return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

async function connected(width: number): Promise<Mounted> {
  setWidth(width);
  const t = await mount(<MainWindow />);
  await click(t.byTestId("connect-button"));
  await settle();
  return t;
}

describe("what a screen reader meets", () => {
  it("the wide layout, before connecting and connected, with the log", async () => {
    setWidth(1280);
    const t = await mount(<MainWindow />);
    expect(await violations()).toEqual([]);
    await click(t.byTestId("connect-button"));
    await settle();
    expect(t.allByTestId("tag-table-row")).toHaveLength(2);
    expect(t.allByTestId("log-row").length).toBeGreaterThan(0);
    expect(await violations()).toEqual([]);
    await click(t.byTestId("pane-trend"));
    expect(await violations()).toEqual([]);
  });

  it("the packet list, with a row expanded", async () => {
    const t = await connected(1280);
    await click(t.byTestId("tool-packets"));
    native.emit("enip://packet", frame("Tx"));
    native.emit("enip://packet", frame("Rx"));
    await settle();
    await frameDrawn();
    const rows = t.allByTestId("packet-row");
    expect(rows).toHaveLength(2);
    await click(rows[1]);
    expect(t.byTestId("packet-expanded")).toBeTruthy();
    expect(await violations()).toEqual([]);
  });

  it.each(["connect", "data", "log"])("the compact layout's %s tab", async (tab) => {
    const t = await connected(700);
    await click(t.byTestId(`compact-tab-${tab}`));
    expect(await violations()).toEqual([]);
  });
});
