// The tag table as a working tool: columns sized by their edges, long names
// told apart, the sidebar's entries, and the narrow layout's reach.
import { describe, expect, it, vi } from "vitest";
import { MainWindow } from "../MainWindow";
import { FREE_COLUMN_MIN_PX } from "../../components/columnWidths";
import { nameTail } from "../../components/DeviceText";
import { MODAL_SIZES } from "../../components/Modal";
import { DISCOVERY_COLUMNS } from "../../lib/discovery";
import { DevicePanel } from "../DevicePanel";
import type { CipTag } from "../../lib/types";
import type { FakeNative } from "../../testing/fakeNative";
import { advance, connect, setWidth, useMainWindowNative } from "../../testing/mainWindow";
import { click, dblclick, focus, key, mount, mouse, settle, type Mounted } from "../../testing/render";

const tag = (name: string, data_type = "real"): CipTag => ({ name, data_type, element_count: 1, template_id: null });
const MOTOR = ["Program:Main.Motor1.StatusRunning", "Program:Main.Motor1.StatusFaulted", "Program:Main.Motor1.Current"];

// The chart widget needs a real canvas.
vi.mock("../../components/TrendCanvas", () => ({ TrendCanvas: () => <div data-testid="trend-canvas" /> }));

let native: FakeNative;
useMainWindowNative((n) => {
  native = n;
  n.on("browse_tags", () => MOTOR.map((name) => tag(name)));
  n.on("read_tags", () => MOTOR.map((_, i) => ({ Real: i })));
});

const nameColumn = (t: Mounted) => t.host.querySelector<HTMLElement>("[data-testid=tag-table] col")!;
const row = (t: Mounted, name: string) => t.allByTestId("tag-table-row").find((r) => r.querySelector("td")!.textContent === name)!;

describe("tag names cut where they tell apart", () => {
  it.each([
    ["Program:Main.Motor1.StatusRunning", ".StatusRunning"],
    ["Program:Main.Motor1.Status.Running", ".Running"],
    ["Program:Main.Tank[1].Level", "[1].Level"],
    ["Program:Main.Motor1.Mode", ".Motor1.Mode"],
    ["Counter", ""],
    [".Hidden", ""],
  ])("%s keeps %j in view", (name, tail) => {
    expect(nameTail(name)).toBe(tail);
  });

  it("the sidebar entries and the table cells keep the tail whole beside the cut head", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    const cell = row(t, MOTOR[0]).querySelector("td bdi")!;
    expect([...cell.children].map((c) => [c.className, c.textContent])).toEqual([
      ["cut-head", "Program:Main.Motor1"],
      ["cut-tail", ".StatusRunning"],
    ]);
    const entries = t.allByTestId("tag-list-item").map((li) => li.querySelector(".cut-tail")!.textContent);
    expect(entries).toEqual([".StatusRunning", ".StatusFaulted", ".Current"]);
  });
});

describe("column widths", () => {
  it("a header's edge drags the column's width, which holds across polls and a reconnect; the drag sorts nothing", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(nameColumn(t).style.width).toBe("200px");
    const edge = t.byTestId("tag-table-resize-name");
    vi.spyOn(edge.closest("th")!, "getBoundingClientRect").mockReturnValue({ width: 200 } as DOMRect);
    await mouse(edge, "mousedown", { clientX: 300 });
    await mouse(window, "mousemove", { clientX: 420 });
    // released over the header, which then gets the click
    await mouse(edge, "mouseup");
    await click(edge.closest("th")!);
    expect(nameColumn(t).style.width).toBe("320px");
    expect(t.host.querySelector("th[aria-sort]")).toBeNull();
    // never below a usable width
    await mouse(edge, "mousedown", { clientX: 300 });
    await mouse(window, "mousemove", { clientX: -900 });
    await mouse(window, "mouseup");
    expect(nameColumn(t).style.width).toBe("40px");
    await mouse(edge, "mousedown", { clientX: 0 });
    await mouse(window, "mousemove", { clientX: 250 });
    await mouse(window, "mouseup");
    await advance(3000);
    await click(t.byTestId("disconnect-button"));
    await connect(t);
    expect(nameColumn(t).style.width).toBe("450px");
  });

  it("a double click on the edge fits the column to its longest drawn text", async () => {
    // each character 7 px wide; a cell's padding is jsdom's 1 px a side
    vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockImplementation(function (this: HTMLElement) {
      return (this.textContent ?? "").length * 7;
    });
    const t = await mount(<MainWindow />);
    await connect(t);
    await dblclick(t.byTestId("tag-table-resize-name"));
    expect(nameColumn(t).style.width).toBe(`${MOTOR[0].length * 7 + 2 + 1}px`);
  });
});

describe("the sidebar's tag entries", () => {
  it("a click or Enter on an entry focuses that tag's row; the list is one Tab stop walked by arrows", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    const entries = t.allByTestId("tag-list-item");
    expect(entries.map((e) => e.tabIndex)).toEqual([0, -1, -1]);
    await click(entries[2]);
    expect(document.activeElement).toBe(row(t, MOTOR[2]));
    await focus(entries[0]);
    await key(entries[0], "ArrowDown");
    expect(document.activeElement).toBe(entries[1]);
    await key(entries[1], "Enter");
    expect(document.activeElement).toBe(row(t, MOTOR[1]));
    // and Enter there opens that tag's write dialog
    await key(document.activeElement!, "Enter");
    expect(t.byTestId("write-address").textContent).toBe(MOTOR[1]);
  });

  it("in the narrow layout an entry opens the data tab on its row", async () => {
    setWidth(767);
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-list-item")[1]);
    expect(t.byTestId("compact-tab-data").getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement).toBe(row(t, MOTOR[1]));
  });
});

describe("the narrow layout", () => {
  it("reaches the HEX toggle, the Objects view and the trend, with a setup tab named for the mode", async () => {
    native.on("list_class_instances", () => []);
    native.on("cip_get_attribute", () => [0, 0]);
    setWidth(767);
    const t = await mount(<MainWindow />);
    const labels = () => [...t.host.querySelectorAll("nav button")].map((b) => b.textContent);
    expect(labels()).toEqual(["Connect", "Data", "Log", "Trend"]);
    await connect(t);
    await click(t.byTestId("compact-tab-data"));
    await click(t.byTestId("toggle-hex"));
    expect(t.byTestId("toggle-hex").getAttribute("aria-pressed")).toBe("true");
    await click(t.allByTestId("trend-toggle")[2]);
    await click(t.byTestId("toggle-objects"));
    await settle();
    expect(t.queryByTestId("object-tree")).not.toBeNull();
    expect(t.queryByTestId("tag-table")).toBeNull();
    await click(t.byTestId("compact-tab-trend"));
    expect(t.byTestId("compact-tab-trend").textContent).toBe("Trend (1)");
    expect(t.queryByTestId("trend-pane")).not.toBeNull();
    await click(t.byTestId("compact-tab-connect"));
    await click(t.byTestId("mode-adapter"));
    expect(labels()).toEqual(["Simulator", "Data", "Log", "Trend (1)"]);
  });

  it("gives the trend column room for Remove at the narrow layout's button size", async () => {
    setWidth(767);
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.byTestId("compact-tab-data"));
    const widths = [...t.host.querySelectorAll<HTMLElement>("[data-testid=tag-table] col")].map((c) => c.style.width);
    expect(widths.at(-1)).toBe("84px");
  });
});

describe("pieces that were cut or stray", () => {
  it("the device panel's title wraps instead of being cut", async () => {
    const t = await mount(<DevicePanel />);
    const title = t.byTestId("panel-title");
    expect(title.textContent).toBe("EtherNet/IP Sim Device");
    expect([title.style.whiteSpace, title.style.textOverflow, title.style.overflow]).toEqual(["", "", ""]);
  });

  it("the discovery table's columns fit its dialog at the largest width, so it needs no sideways scroll", () => {
    const { maxWidth, padding } = MODAL_SIZES.DiscoverDialog;
    // less the padding and the table's border
    const inner = maxWidth - 2 * padding - 2;
    const fixed = DISCOVERY_COLUMNS.filter((c) => c.width).reduce((sum, c) => sum + parseFloat(c.width!), 0);
    const free = DISCOVERY_COLUMNS.filter((c) => !c.width).length;
    expect(free).toBeGreaterThan(0);
    expect(fixed + free * FREE_COLUMN_MIN_PX).toBeLessThanOrEqual(inner);
  });
});
