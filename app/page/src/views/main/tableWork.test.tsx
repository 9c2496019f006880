// The tag table as a working tool: columns sized by their edges, long names
// told apart, the sidebar's entries, and the narrow layout's reach.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { MainWindow } from "../MainWindow";
import { FREE_COLUMN_MIN_PX } from "../../components/columnWidths";
import { MODAL_SIZES } from "../../components/Modal";
import { DISCOVERY_COLUMNS } from "../../lib/discovery";
import { DevicePanel } from "../DevicePanel";
import type { CipTag } from "../../lib/types";
import type { FakeNative } from "../../testing/fakeNative";
import { advance, connect, setWidth, tableRows, useMainWindowNative } from "../../testing/mainWindow";
import { click, dblclick, focus, key, mount, mouse, settle, type Mounted } from "../../testing/render";

const tag = (name: string, data_type = "real"): CipTag => ({ name, data_type, element_count: 1, template_id: null });
const MOTOR = ["Program:Main.Motor1.StatusRunning", "Program:Main.Motor1.StatusFaulted", "Program:Main.Motor1.Current"];
// Names that read alike but in the middle, as a conveyor's stations do.
const STATIONS = [
  "Program:Main.Conveyor_Line_A.Station_12.RunFeedback",
  "Program:Main.Conveyor_Line_A.Station_13.RunFeedback",
  "Program:Main.Conveyor_Line_B.Station_13.RunFeedback",
  "Program:Main.Tank[1].Level",
];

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
  // The kept runs of each drawn name: what stays in view while the rest gives way.
  const kept = (cells: readonly Element[]) =>
    cells.map((bdi) => [...bdi.querySelectorAll(".cut-differs, .cut-last")].map((run) => run.textContent).join(""));

  it("the table and the sidebar keep the members where neighbouring names differ, and the last member", async () => {
    native.on("browse_tags", () => STATIONS.map((name) => tag(name)));
    native.on("read_tags", () => STATIONS.map((_, i) => ({ Real: i })));
    const t = await mount(<MainWindow />);
    await connect(t);
    const tableNames = () => t.allByTestId("tag-table-row").map((r) => r.querySelector<HTMLElement>("td[data-column=name] bdi")!);
    const sidebarNames = t.allByTestId("tag-list-item").map((li) => li.querySelector<HTMLElement>("bdi")!);
    const inListOrder = [
      ".Station_12.RunFeedback",
      // against Station_12 above and Line_B below
      ".Conveyor_Line_A.Station_13.RunFeedback",
      // Station_13 it shares with the row above: Line_B tells it from both
      ".Conveyor_Line_B.RunFeedback",
      ".Tank[1].Level",
    ];
    expect(kept(tableNames())).toEqual(inListOrder);
    expect(kept(sidebarNames)).toEqual(inListOrder);
    // every cut name carries the whole name as its tooltip
    expect(tableNames().map((b) => b.title)).toEqual(STATIONS);
    // sorted descending, the rows have other neighbours and keep what tells them from those
    await click(t.host.querySelector("th[data-column=name]")!);
    await click(t.host.querySelector("th[data-column=name]")!);
    expect(tableNames().map((b) => b.title)).toEqual([STATIONS[3], STATIONS[2], STATIONS[1], STATIONS[0]]);
    expect(kept(tableNames())).toEqual([".Tank[1].Level", ".Conveyor_Line_B.RunFeedback", ".Conveyor_Line_A.Station_13.RunFeedback", ".Station_12.RunFeedback"]);
  });

  it("a poll that changes only values hands the rows the same cut", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    const first = row(t, MOTOR[0]).querySelector("td[data-column=name] bdi");
    native.on("read_tags", () => MOTOR.map((_, i) => ({ Real: i + 10 })));
    await advance(1000);
    expect(tableRows(t)[0][3]).toBe("10");
    expect(row(t, MOTOR[0]).querySelector("td[data-column=name] bdi")).toBe(first);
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
    await mouse(edge, "mouseup", { clientX: 420 });
    await click(edge.closest("th")!);
    expect(nameColumn(t).style.width).toBe("320px");
    expect(t.host.querySelector("th[aria-sort]")).toBeNull();
    // never below a usable width
    await mouse(edge, "mousedown", { clientX: 300 });
    await mouse(window, "mousemove", { clientX: -900 });
    await mouse(window, "mouseup", { clientX: -900 });
    expect(nameColumn(t).style.width).toBe("40px");
    await mouse(edge, "mousedown", { clientX: 0 });
    await mouse(window, "mousemove", { clientX: 250 });
    await mouse(window, "mouseup", { clientX: 250 });
    await advance(3000);
    await click(t.byTestId("disconnect-button"));
    await connect(t);
    expect(nameColumn(t).style.width).toBe("450px");
  });

  it("a drag whose last move comes only with the release ends where it is released", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    const edge = t.byTestId("tag-table-resize-name");
    vi.spyOn(edge.closest("th")!, "getBoundingClientRect").mockReturnValue({ width: 200 } as DOMRect);
    await mouse(edge, "mousedown", { clientX: 300 });
    await mouse(window, "mousemove", { clientX: 350 });
    await mouse(window, "mouseup", { clientX: 480 });
    expect(nameColumn(t).style.width).toBe("380px");
    // the drag is over
    await mouse(window, "mousemove", { clientX: 600 });
    expect(nameColumn(t).style.width).toBe("380px");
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

describe("column widths and the window's width", () => {
  // The table box's inner width, as the layout would give it.
  let boxPx = 0;
  const widthsNow = (t: Mounted) => [...t.host.querySelectorAll<HTMLElement>("[data-testid=tag-table] col")].map((c) => parseFloat(c.style.width) || 0);
  const resize = async (px: number) => {
    boxPx = px;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
    });
  };

  it("a widened name gives way where the box is too narrow, so Value and the trend column stay in view, and comes back when it is wide again", async () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === "tag-table" ? boxPx : 0;
    });
    await resize(1000);
    const t = await mount(<MainWindow />);
    await connect(t);
    const edge = t.byTestId("tag-table-resize-name");
    vi.spyOn(edge.closest("th")!, "getBoundingClientRect").mockReturnValue({ width: 200 } as DOMRect);
    await mouse(edge, "mousedown", { clientX: 0 });
    await mouse(window, "mousemove", { clientX: 400 });
    await mouse(window, "mouseup", { clientX: 400 });
    // name, type, elements, value (free: its least room), trend
    expect(widthsNow(t)).toEqual([600, 100, 80, 0, 54]);
    const table = t.host.querySelector<HTMLElement>("[data-testid=tag-table] table")!;
    expect(parseFloat(table.style.minWidth)).toBe(600 + 100 + 80 + FREE_COLUMN_MIN_PX + 54);

    // the box of a narrower window: the name gives back what Value needs
    await resize(650);
    expect(widthsNow(t)[0]).toBe(650 - (100 + 80 + FREE_COLUMN_MIN_PX + 54));
    expect(parseFloat(table.style.minWidth)).toBeLessThanOrEqual(650);
    // too narrow even for the own widths: the name keeps its own, and the table scrolls
    await resize(400);
    expect(widthsNow(t)[0]).toBe(200);
    // the wide window again: the width the user chose
    await resize(1000);
    expect(widthsNow(t)[0]).toBe(600);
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
    // shown once: coming back to the data tab later leaves the focus where the user put it
    await click(t.byTestId("compact-tab-log"));
    const tab = t.byTestId("compact-tab-data");
    tab.focus();
    await click(tab);
    expect(document.activeElement).toBe(tab);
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
