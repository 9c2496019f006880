import { beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { MainWindow } from "./MainWindow";
import { writeCommandFor, type WriteContext } from "./main/writeCommand";
import { scannerRows, writeTargetFor } from "./main/scannerRows";
import { buildCipValue } from "../lib/values";
import type { CipTag } from "../lib/types";
import type { FakeNative } from "../testing/fakeNative";
import { advance, connect, logLines, setWidth, tableRows, useMainWindowNative } from "../testing/mainWindow";
import { blur, click, focus, key, mount, mouse, settle, type, typeAndEnter, typeKeys } from "../testing/render";

const TAGS: CipTag[] = [
  { name: "Counter", data_type: "dint", element_count: 3, template_id: null },
  { name: "Running", data_type: "bool", element_count: 1, template_id: null },
];

let native: FakeNative;
useMainWindowNative((n) => (native = n));

describe("automatic browse", () => {
  it("browses after connect, lists the tags and polls them at the poll rate", async () => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: -2 }, { Bool: true }]);
    const t = await mount(<MainWindow />);
    expect(t.byTestId("tag-table-empty").textContent).toBe("Not connected — connect to a PLC or the simulator");
    await connect(t);
    expect(native.callsOf("connect")[0].args).toEqual({ config: { host: "192.168.1.100", port: 44818 } });
    expect(logLines(t)).toEqual([
      "── Connecting to 192.168.1.100:44818…",
      "RX Connected",
      "── Browsing tags…",
      "── Browsed 2 tags from PLC",
      "── Polling 2 tags every 1000ms",
    ]);
    expect(native.callsOf("read_tags")[0].args).toEqual({ tags: TAGS });
    expect(t.byTestId("tag-list-title").textContent).toBe("Tags (2)");
    expect(tableRows(t)).toEqual([
      ["Counter", "dint", "3", "-2", "Add"],
      ["Running", "bool", "1", "On", "Add"],
    ]);
    await click(t.byTestId("toggle-hex"));
    expect(tableRows(t)[0][3]).toBe("0xFFFFFFFE");
    await advance(1000);
    expect(native.callsOf("read_tags")).toHaveLength(2);
    expect(t.byTestId("status-polls").textContent).toBe("2 polls");
  });

  it("says how many symbols of unsupported types the browse passed over", async () => {
    native.on("browse_tags", () => ({ tags: TAGS, skipped: 3 }));
    native.on("read_tags", () => [{ Dint: 1 }, { Bool: false }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(logLines(t).slice(2)).toEqual([
      "── Browsing tags…",
      "── Browsed 2 tags from PLC",
      "── Skipped 3 tags of unsupported data types",
      "── Polling 2 tags every 1000ms",
    ]);
    expect(native.callsOf("read_tags")[0].args).toEqual({ tags: TAGS });
  });

  it("reports a device without tags and browses again when the poll rate changes", async () => {
    native.on("browse_tags", () => []);
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(logLines(t).slice(2)).toEqual([
      "── Browsing tags…",
      "── No tags found via Symbol class. Device may not be a Logix PLC — try the CIP Object Browser.",
    ]);
    expect(t.byTestId("tag-list-title").textContent).toBe("Symbols (0)");
    expect(t.byTestId("tag-table-empty").textContent).toBe("No tags found on this device");
    expect(native.callsOf("read_tags")).toHaveLength(0);
    await typeAndEnter(t.byTestId<HTMLInputElement>("poll-rate"), "500");
    await settle();
    expect(native.callsOf("browse_tags")).toHaveLength(2);
    expect(logLines(t).at(-2)).toBe("── Browsing tags…");
  });

  it("logs a failed browse with its text", async () => {
    native.on("browse_tags", () => {
      throw "Browse connect failed";
    });
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(logLines(t).slice(-2)).toEqual(["── Browsing tags…", "✗ Browse failed: Browse connect failed"]);
  });

  it("runs no browse on disconnect and empties list and table", async () => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: 1 }, { Bool: false }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.byTestId("disconnect-button"));
    await settle();
    expect(logLines(t).at(-1)).toBe("── Disconnected");
    expect(native.callsOf("browse_tags")).toHaveLength(1);
    expect(native.callsOf("disconnect")).toHaveLength(1);
    expect(t.byTestId("tag-list-title").textContent).toBe("Tags (0)");
    expect(t.byTestId("status-connection").textContent).toBe("Disconnected");
    await advance(3000);
    expect(native.callsOf("read_tags")).toHaveLength(1);
  });

  it("shows manual browse results and keeps list and polling when it fails", async () => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", (args) => (args.tags as CipTag[]).map(() => ({ Dint: 0 })));
    const t = await mount(<MainWindow />);
    await connect(t);
    native.on("browse_tags", () => [TAGS[0]]);
    await click(t.byTestId("browse-button"));
    await settle();
    expect(logLines(t).slice(-2)).toEqual(["── Browsing tags…", "── Found 1 tags"]);
    expect(native.callsOf("read_tags").at(-1)!.args).toEqual({ tags: [TAGS[0]] });
    native.on("browse_tags", () => {
      throw "Browse timeout";
    });
    await click(t.byTestId("browse-button"));
    await settle();
    expect(logLines(t).at(-1)).toBe("✗ Browse failed: Browse timeout");
    expect(t.byTestId("tag-list-title").textContent).toBe("Tags (1)");
  });
});

describe("poll rate and errors", () => {
  beforeEach(() => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: 1 }, { Bool: false }]);
  });

  it("applies a typed period on Enter or on leaving the field, never the keystrokes on the way", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    const field = t.byTestId<HTMLInputElement>("poll-rate");
    await focus(field);
    await type(field, "");
    await typeKeys(field, "100");
    expect(field.value).toBe("100");
    const reads = native.callsOf("read_tags").length;
    await advance(1000);
    // still the old period: nothing typed has applied yet
    expect(native.callsOf("read_tags").length).toBe(reads + 1);
    expect(logLines(t).filter((l) => l.includes("Poll rate"))).toEqual([]);
    await key(field, "Enter");
    expect(logLines(t).filter((l) => l.includes("Poll rate"))).toEqual(["── Poll rate set to 100ms"]);
    const at = native.callsOf("read_tags").length;
    await advance(100);
    expect(native.callsOf("read_tags").length).toBe(at + 1);
    // below the minimum: the field shows the period used
    await typeKeys(field, "10");
    await blur(field);
    expect(field.value).toBe("50");
    expect(logLines(t).filter((l) => l.includes("Poll rate"))).toEqual(["── Poll rate set to 100ms", "── Poll rate set to 50ms"]);
  });

  it("logs a repeated read error once until a read succeeds", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    let fail = true;
    native.on("read_tags", () => {
      if (fail) throw "Read timeout for tag 'Counter'";
      return [{ Dint: 1 }, { Bool: false }];
    });
    await advance(1000);
    await advance(1000);
    fail = false;
    await advance(1000);
    fail = true;
    await advance(1000);
    expect(logLines(t).filter((l) => l.startsWith("✗"))).toEqual([
      "✗ Read timeout for tag 'Counter'",
      "✗ Read timeout for tag 'Counter'",
    ]);
    expect(t.byTestId("status-connection").textContent).toBe("Connected");
    expect(t.byTestId("status-error").textContent).toBe("Read timeout for tag 'Counter'");
  });
});

describe("write flow", () => {
  beforeEach(() => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: 5 }, { Bool: true }, { Real: 1.5 }]);
  });

  it("writes through write_tag with the listed element count and closes when the command completes", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[0]);
    expect(t.byTestId<HTMLInputElement>("write-value").value).toBe("5");
    await type(t.byTestId<HTMLInputElement>("write-value"), "0x10");
    await click(t.byTestId("write-submit"));
    const [call] = native.pending().filter((c) => c.cmd === "write_tag");
    expect(call.args).toEqual({ tag: { name: "Counter", data_type: "dint", element_count: 3 }, value: { Dint: 16 } });
    expect(t.queryByTestId("write-dialog")).not.toBeNull();
    native.resolve(call.id, null);
    await settle();
    expect(t.queryByTestId("write-dialog")).toBeNull();
    expect(logLines(t).at(-1)).toBe("TX Write 0x10 (dint) to Counter");
  });

  // Regression: the native side's "Write failed: …" was logged as "Write failed: Write failed: …".
  it.each([
    ["Write failed: CIP Write Tag error: status=0x05, ext=0x00", "✗ Write failed: CIP Write Tag error: status=0x05, ext=0x00"],
    ["Timeout: Write timeout for tag 'Counter'", "✗ Write failed: Timeout: Write timeout for tag 'Counter'"],
  ])("a write refused with %j is logged as %j, its prefix once", async (rejection, line) => {
    native.on("write_tag", () => {
      throw rejection;
    });
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[0]);
    await click(t.byTestId("write-submit"));
    await settle();
    expect(logLines(t).at(-1)).toBe(line);
  });

  // Regression: a structure tag (the motor set's DriveInfo) was listed as
  // "dint", opened a DINT write the device refused, and its trend Add said
  // "DINT comes as raw bytes".
  it("shows a structure tag as a structure, opens no write for it and says why the trend refuses it", async () => {
    // The device names template 1 and not template 0x123.
    const structures: CipTag[] = [
      { name: "Program:Main.Motor1.DriveInfo", data_type: "dint", element_count: 1, template_id: 1 },
      { name: "Recipe", data_type: "dint", element_count: 1, template_id: 0x123 },
    ];
    native.on("browse_tags", () => ({ tags: [TAGS[0], ...structures], skipped: 0, templates: [{ template_id: 1, name: "DriveInfo" }] }));
    native.on("read_tags", () => [{ Dint: 5 }, { Bytes: [0, 64, 181, 68] }, { Dint: 7 }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(tableRows(t).map((r) => r.slice(0, 3))).toEqual([
      ["Counter", "dint", "3"],
      ["Program:Main.Motor1.DriveInfo", "STRUCT DriveInfo", "1"],
      ["Recipe", "STRUCT", "1"],
    ]);
    expect(t.allByTestId("tag-list-item").map((li) => li.lastElementChild!.textContent)).toEqual(["dint", "STRUCT DriveInfo", "STRUCT"]);
    for (const [i, refusal] of [
      [1, "DriveInfo is a structure; the trend draws numbers only"],
      // a structure whose value reads as a number is a structure all the same
      [2, "This tag is a structure; the trend draws numbers only"],
    ] as const) {
      const cells = t.allByTestId("tag-table-row")[i];
      await click(cells);
      expect(t.queryByTestId("write-dialog")).toBeNull();
      await click(cells.querySelector<HTMLElement>("[data-testid=trend-toggle]")!);
      expect(cells.querySelector("[data-testid=trend-refusal]")!.textContent).toBe(refusal);
    }
    expect(native.callsOf("write_tag")).toEqual([]);
    // an elementary row beside them still opens its write
    await click(t.allByTestId("tag-table-row")[0]);
    expect(t.queryByTestId("write-dialog")).not.toBeNull();
  });

  it("writes a row named by its index with element count 1 and logs a rejection", async () => {
    native.on("write_tag", () => {
      throw "Write SendRRData failed";
    });
    const t = await mount(<MainWindow />);
    await connect(t);
    const extra = t.allByTestId("tag-table-row")[2];
    expect([...extra.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["tag[2]", "real", "1", "1.5", "Add"]);
    await click(extra);
    expect(t.byTestId<HTMLSelectElement>("write-type").value).toBe("real");
    await click(t.byTestId("write-submit"));
    await settle();
    expect(native.callsOf("write_tag")[0].args).toEqual({
      tag: { name: "tag[2]", data_type: "real", element_count: 1 },
      value: { Real: 1.5 },
    });
    expect(logLines(t).at(-1)).toBe("✗ Write failed: Write SendRRData failed");
    expect(t.queryByTestId("write-dialog")).toBeNull();
  });

  it("opens a bool row on true and the trend button toggles without opening the dialog", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[1]);
    expect(t.byTestId("write-bool-true").getAttribute("aria-pressed")).toBe("true");
    await click(t.byTestId("write-cancel"));
    expect(t.queryByTestId("write-dialog")).toBeNull();
    const toggle = t.allByTestId("trend-toggle")[0];
    await click(toggle);
    expect(t.queryByTestId("write-dialog")).toBeNull();
    expect(toggle.textContent).toBe("Remove");
    expect(t.byTestId("pane-trend").textContent).toBe("Trend (1)");
    await click(toggle);
    expect(t.byTestId("pane-trend").textContent).toBe("Trend");
  });

  it("renders device-supplied names and values as text", async () => {
    native.on("browse_tags", () => [{ name: "<img src=x>", data_type: "string", element_count: 1, template_id: null }]);
    native.on("read_tags", () => [{ String: "<script>alert(1)</script>" }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(t.host.querySelector("img, script")).toBeNull();
    expect(tableRows(t)[0].slice(0, 4)).toEqual(["<img src=x>", "string", "1", "<script>alert(1)</script>"]);
  });
});

describe("writeCommandFor", () => {
  const built = buildCipValue("int", "7");
  const base: WriteContext = { mode: "scanner", simRunning: false, scannerConnected: true, tags: TAGS };
  it.each<[string, Partial<WriteContext>, string, unknown]>([
    ["scanner, connected", {}, "Counter", { cmd: "write_tag", args: { tag: { name: "Counter", data_type: "int", element_count: 3 }, value: { Int: 7 } } }],
    ["scanner, unlisted name", {}, "tag[4]", { cmd: "write_tag", args: { tag: { name: "tag[4]", data_type: "int", element_count: 1 }, value: { Int: 7 } } }],
    ["scanner, not connected", { scannerConnected: false }, "Counter", null],
    ["adapter, running", { mode: "adapter", simRunning: true }, "Counter", { cmd: "server_write_tag", args: { name: "Counter", value: { Int: 7 } } }],
    ["adapter, running, scanner off", { mode: "adapter", simRunning: true, scannerConnected: false }, "X", { cmd: "server_write_tag", args: { name: "X", value: { Int: 7 } } }],
    ["adapter, stopped", { mode: "adapter" }, "Counter", null],
    ["scanner with the simulator running", { simRunning: true }, "Counter", { cmd: "write_tag", args: { tag: { name: "Counter", data_type: "int", element_count: 3 }, value: { Int: 7 } } }],
  ])("%s", (_, ctx, name, expected) => {
    expect(writeCommandFor({ ...base, ...ctx }, name, built)).toEqual(expected);
  });
});

describe("table rows and targets", () => {
  it.each([
    ["On", "true"],
    ["TRUE", "true"],
    ["1", "true"],
    ["Off", "false"],
    ["—", "false"],
  ])("a bool row showing %j opens on %j", (shown, current) => {
    expect(writeTargetFor("B", "BOOL", shown).currentValue).toBe(current);
  });

  it("names values beyond an empty list by index with the value's type", () => {
    expect(scannerRows(true, [{ Dint: 1 }, { Sint: 2 }, { Bytes: [1] }], [], false)).toEqual([
      { name: "tag[0]", type: "dint", elements: 1, value: "1" },
      { name: "tag[1]", type: "sint", elements: 1, value: "2" },
      { name: "tag[2]", type: "bytes", elements: 1, value: "01" },
    ]);
    expect(scannerRows(true, [], TAGS, false).map((r) => r.value)).toEqual(["—", "—"]);
    expect(scannerRows(false, [{ Dint: 1 }], TAGS, false)).toEqual([]);
  });
});

describe("layout", () => {
  it("switches between compact and wide at 768 px without losing state", async () => {
    setWidth(767);
    const t = await mount(<MainWindow />);
    expect(t.queryByTestId("sidebar")).toBeNull();
    await click(t.byTestId("compact-tab-log"));
    expect(t.queryByTestId("comm-log")).not.toBeNull();
    await click(t.byTestId("compact-tab-connect"));
    await type(t.byTestId<HTMLInputElement>("connection-host"), "10.1.2.3");
    await act(async () => {
      setWidth(768);
      window.dispatchEvent(new Event("resize"));
    });
    expect(t.queryByTestId("sidebar")).not.toBeNull();
    expect(t.queryByTestId("compact-tab-log")).toBeNull();
    expect(t.byTestId<HTMLInputElement>("connection-host").value).toBe("10.1.2.3");
  });

  it("limits the sidebar to 180..400 px and the table to at least 80 px", async () => {
    const t = await mount(<MainWindow />);
    const sidebar = t.byTestId("sidebar");
    await mouse(t.byTestId("sidebar-handle"), "mousedown", { clientX: 260 });
    await mouse(window, "mousemove", { clientX: -500 });
    expect(sidebar.style.width).toBe("180px");
    await mouse(window, "mousemove", { clientX: 2000 });
    expect(sidebar.style.width).toBe("400px");
    await mouse(window, "mouseup", { clientX: 2000 });
    await mouse(window, "mousemove", { clientX: 300 });
    expect(sidebar.style.width).toBe("400px");
    const tableBox = t.byTestId("tag-table").parentElement!;
    await mouse(t.byTestId("table-handle"), "mousedown", { clientY: 400 });
    await mouse(window, "mousemove", { clientY: -1000 });
    expect(tableBox.style.height).toBe("80px");
    await mouse(window, "mousemove", { clientY: 1400 });
    expect(tableBox.style.height).toBe("1300px");
  });

  it("a drag whose moves come before the page draws again still resizes", async () => {
    const t = await mount(<MainWindow />);
    const sidebar = t.byTestId("sidebar");
    const fire = (el: Element | Window, type: string, init: MouseEventInit = {}) =>
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
    // press, move and release in one go, with no render between them
    await act(async () => {
      fire(t.byTestId("sidebar-handle"), "mousedown", { clientX: 260 });
      fire(window, "mousemove", { clientX: 330 });
      fire(window, "mouseup", { clientX: 330 });
    });
    expect(sidebar.style.width).toBe("330px");
    await mouse(window, "mousemove", { clientX: 200 });
    expect(sidebar.style.width).toBe("330px");
  });

  it("a drag whose last move comes only with the release ends where it is released", async () => {
    const t = await mount(<MainWindow />);
    const sidebar = t.byTestId("sidebar");
    const tableBox = t.byTestId("tag-table").parentElement!;
    for (const { handle, axis, from, moved, released, size, want } of [
      { handle: "sidebar-handle", axis: "clientX", from: 260, moved: 300, released: 350, size: () => sidebar.style.width, want: "350px" },
      { handle: "table-handle", axis: "clientY", from: 400, moved: 420, released: 500, size: () => tableBox.style.height, want: "400px" },
    ]) {
      await mouse(t.byTestId(handle), "mousedown", { [axis]: from });
      await mouse(window, "mousemove", { [axis]: moved });
      await mouse(window, "mouseup", { [axis]: released });
      expect([handle, size()]).toEqual([handle, want]);
      await mouse(window, "mousemove", { [axis]: from });
      expect([handle, size()]).toEqual([handle, want]);
    }
  });
});

describe("update banner and about dialog", () => {
  it("asks for an update once, shows the banner above the top bar, and Info opens the about box", async () => {
    native.on("plugin:updater|check", () => ({ rid: 1, version: "1.4.5" }));
    const t = await mount(<MainWindow />);
    await settle();
    expect(native.callsOf("plugin:updater|check")).toHaveLength(1);
    const view = t.host.querySelector("[data-view=main]")!;
    expect(view.firstElementChild?.getAttribute("data-testid")).toBe("update-banner");

    await click(t.byTestId("topbar-info"));
    expect(t.byTestId("about-dialog")).toBeTruthy();
    await click(t.byTestId("about-close"));
    expect(t.queryByTestId("about-dialog")).toBeNull();
    expect(logLines(t)).toEqual([]);
  });
});
