// The main window's faults found trying it as a new user: browse per connect,
// long poll periods, writes in flight and out of range, the table's split, long
// and disguised names, keyboard use and long tag lists.
import { beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { MainWindow } from "./MainWindow";
import type { CipTag } from "../lib/types";
import type { FakeNative } from "../testing/fakeNative";
import { advance, connect, logLines, useMainWindowNative } from "../testing/mainWindow";
import { click, dblclick, fakeClipboard, focus, key, mount, mouse, settle, type, typeAndEnter, typeKeys, unmountAll, type Mounted } from "../testing/render";

const tag = (name: string, data_type = "dint"): CipTag => ({ name, data_type, element_count: 1, template_id: null });
const TAGS = [tag("Counter"), tag("Level", "sint")];

let native: FakeNative;
useMainWindowNative((n) => (native = n));

describe("browse per connect", () => {
  it("a reconnect while the first browse is still out browses again and drops the stale answer", async () => {
    native.on("read_tags", (args) => (args.tags as CipTag[]).map(() => ({ Dint: 7 })));
    const t = await mount(<MainWindow />);
    await connect(t);
    const [first] = native.pending().filter((c) => c.cmd === "browse_tags");
    await click(t.byTestId("disconnect-button"));
    await settle();
    await connect(t);
    const browses = native.pending().filter((c) => c.cmd === "browse_tags");
    expect(browses.map((c) => c.id)).toEqual([first.id, expect.any(Number)]);
    native.resolve(first.id, [tag("Stale")]);
    await settle();
    expect(native.callsOf("read_tags")).toHaveLength(0);
    native.resolve(browses[1].id, TAGS);
    await settle();
    expect(t.byTestId("tag-list-title").textContent).toBe("Tags (2)");
    expect(native.callsOf("read_tags").map((c) => c.args.tags)).toEqual([TAGS]);
    expect(logLines(t).filter((l) => l.includes("Brows"))).toEqual([
      "── Browsing tags…",
      "── Browsing tags…",
      "── Browsed 2 tags from PLC",
    ]);
  });

  it("one session still runs one automatic browse at a time", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await typeKeys(t.byTestId<HTMLInputElement>("poll-rate"), "500");
    expect(native.pending().filter((c) => c.cmd === "browse_tags")).toHaveLength(1);
  });
});

describe("poll periods beyond the browser timer", () => {
  it.each(["3000000000", "1e30", "2147483648"])("%s ms polls every 2147483647 ms and logs that period", async (typed) => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: 1 }, { Sint: 2 }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    const reads = native.callsOf("read_tags").length;
    await typeAndEnter(t.byTestId<HTMLInputElement>("poll-rate"), typed);
    expect(logLines(t).at(-1)).toBe("── Poll rate set to 2147483647ms");
    // the restart reads once at once, then waits its period
    expect(native.callsOf("read_tags")).toHaveLength(reads + 1);
    await advance(60_000);
    expect(native.callsOf("read_tags")).toHaveLength(reads + 1);
  });
});

describe("the write dialog", () => {
  beforeEach(() => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: -1 }, { Sint: -128 }]);
  });

  it("writes back what HEX shows unchanged, as the signed value", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.byTestId("toggle-hex"));
    for (const [row, shown, value] of [
      [0, "0xFFFFFFFF", { Dint: -1 }],
      [1, "0x80", { Sint: -128 }],
    ] as const) {
      await click(t.allByTestId("tag-table-row")[row]);
      expect(t.byTestId<HTMLInputElement>("write-value").value).toBe(shown);
      await click(t.byTestId("write-submit"));
      const call = native.pending().find((c) => c.cmd === "write_tag")!;
      expect(call.args.value).toEqual(value);
      native.resolve(call.id, null);
      await settle();
    }
    expect(logLines(t).filter((l) => l.startsWith("TX"))).toEqual(["TX Write 0xFFFFFFFF (dint) to Counter", "TX Write 0x80 (sint) to Level"]);
  });

  it.each([
    [1, "200", "Out of range for SINT (-128 to 127)"],
    [1, "0x1FF", "Too wide for SINT (at most 0xFF)"],
    [0, "4294967295", "Out of range for DINT (-2147483648 to 2147483647)"],
    [0, "12abc", "Not a number"],
  ])("row %i with %j says %j and sends nothing", async (row, text, problem) => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[row]);
    await type(t.byTestId<HTMLInputElement>("write-value"), text);
    expect(t.byTestId("write-problem").textContent).toBe(problem);
    expect(t.byTestId<HTMLButtonElement>("write-submit").disabled).toBe(true);
    expect(await key(t.byTestId("write-value"), "Enter")).toBe(false);
    t.byTestId<HTMLFormElement>("write-dialog").requestSubmit();
    await settle();
    expect(native.callsOf("write_tag")).toHaveLength(0);
    expect(t.queryByTestId("write-dialog")).not.toBeNull();
  });

  it("a REAL beyond single precision is refused before it could be sent as infinity", async () => {
    native.on("read_tags", () => [{ Real: 1 }, { Sint: 0 }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[0]);
    await type(t.byTestId<HTMLSelectElement>("write-type"), "real");
    await type(t.byTestId<HTMLInputElement>("write-value"), "1e39");
    expect(t.byTestId("write-problem").textContent).toBe("Out of range for REAL (-3.4028235e+38 to 3.4028235e+38)");
    await type(t.byTestId<HTMLInputElement>("write-value"), "3e38");
    expect(t.queryByTestId("write-problem")).toBeNull();
  });

  it("a STRING over 82 bytes is refused with its size in bytes and nothing is sent; 82 bytes go out whole", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[0]);
    await type(t.byTestId<HTMLSelectElement>("write-type"), "string");
    await type(t.byTestId<HTMLInputElement>("write-value"), "a" + "ä".repeat(50));
    expect(t.byTestId("write-problem").textContent).toBe("Too long for STRING (101 bytes, at most 82)");
    expect(t.byTestId<HTMLButtonElement>("write-submit").disabled).toBe(true);
    expect(await key(t.byTestId("write-value"), "Enter")).toBe(false);
    await settle();
    expect(native.callsOf("write_tag")).toHaveLength(0);

    const fits = "a" + "ä".repeat(40) + "b";
    await type(t.byTestId<HTMLInputElement>("write-value"), fits);
    expect(t.queryByTestId("write-problem")).toBeNull();
    await click(t.byTestId("write-submit"));
    expect(native.callsOf("write_tag").map((c) => c.args.value)).toEqual([{ String: fits }]);
  });

  it("shows a write in flight until the command answers and sends it once", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[0]);
    await type(t.byTestId<HTMLInputElement>("write-value"), "5");
    await click(t.byTestId("write-submit"));
    const submit = t.byTestId<HTMLButtonElement>("write-submit");
    expect([submit.disabled, submit.textContent]).toEqual([true, "Writing…"]);
    await click(submit);
    t.byTestId<HTMLFormElement>("write-dialog").requestSubmit();
    await settle();
    const writes = native.pending().filter((c) => c.cmd === "write_tag");
    expect(writes).toHaveLength(1);
    native.resolve(writes[0].id, null);
    await settle();
    expect(t.queryByTestId("write-dialog")).toBeNull();
  });

  it("a write answered after its dialog was cancelled leaves the next row's dialog open", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("tag-table-row")[0]);
    await type(t.byTestId<HTMLInputElement>("write-value"), "5");
    await click(t.byTestId("write-submit"));
    await click(t.byTestId("write-cancel"));
    await click(t.allByTestId("tag-table-row")[1]);
    const [write] = native.pending().filter((c) => c.cmd === "write_tag");
    native.resolve(write.id, null);
    await settle();
    expect(t.byTestId("write-address").textContent).toBe("Level");
    expect(t.byTestId<HTMLButtonElement>("write-submit").textContent).toBe("Write");
  });
});

describe("keyboard-only write", () => {
  it("Tab to a row, Enter, type, Enter writes and gives the focus back to the row", async () => {
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => [{ Dint: 1 }, { Sint: 2 }]);
    native.on("write_tag", () => null);
    const t = await mount(<MainWindow />);
    await connect(t);
    // the table is one Tab stop: its first row; the arrow keys move on
    expect(t.allByTestId("tag-table-row").map((r) => r.tabIndex)).toEqual([0, -1]);
    await focus(t.allByTestId("tag-table-row")[0]);
    await key(document.activeElement!, "ArrowDown");
    const row = t.allByTestId("tag-table-row")[1];
    expect(document.activeElement).toBe(row);
    await key(row, "Enter");
    const field = t.byTestId<HTMLInputElement>("write-value");
    expect(document.activeElement).toBe(field);
    await type(field, "-7");
    // Enter in a form's field submits it; jsdom leaves that to us.
    await key(field, "Enter");
    t.byTestId<HTMLFormElement>("write-dialog").requestSubmit();
    await settle();
    expect(native.callsOf("write_tag")[0].args).toEqual({ tag: { name: "Level", data_type: "sint", element_count: 1 }, value: { Sint: -7 } });
    expect(t.queryByTestId("write-dialog")).toBeNull();
    expect(document.activeElement).toBe(t.allByTestId("tag-table-row")[1]);
  });
});

describe("the sidebar's tag list", () => {
  it("is one Tab stop walked by the arrow keys, Home and End", async () => {
    native.on("browse_tags", () => Array.from({ length: 40 }, (_, i) => tag(`Tag${i}`)));
    native.on("read_tags", (args) => (args.tags as CipTag[]).map(() => ({ Dint: 0 })));
    const t = await mount(<MainWindow />);
    await connect(t);
    const items = () => t.allByTestId("tag-list-item");
    expect(items().filter((li) => li.tabIndex === 0)).toEqual([items()[0]]);
    await focus(items()[0]);
    const at = () => (document.activeElement as HTMLElement).dataset.index;
    for (const [keyName, index] of [
      ["End", "39"],
      ["ArrowUp", "38"],
      ["Home", "0"],
      ["ArrowDown", "1"],
    ] as const) {
      expect(await key(document.activeElement!, keyName)).toBe(true);
      expect([keyName, at()]).toEqual([keyName, index]);
    }
    expect(items().filter((li) => li.tabIndex === 0)).toEqual([items()[1]]);
  });
});

describe("the table's lower edge", () => {
  // jsdom has no layout: the two boxes report the heights a window would give them.
  function layout(t: Mounted, heights: { table: () => number; lower: () => number }) {
    const tableBox = t.byTestId("tag-table").parentElement!;
    const lower = t.byTestId("comm-log").parentElement!.parentElement!;
    Object.defineProperty(tableBox, "offsetHeight", { configurable: true, get: heights.table });
    Object.defineProperty(lower, "offsetHeight", { configurable: true, get: heights.lower });
    return tableBox;
  }

  it("stops where the log pane keeps its minimum and takes the limit again on a resize", async () => {
    const t = await mount(<MainWindow />);
    let shared = 700;
    const tableBox = layout(t, { table: () => parseFloat(tableBox.style.height), lower: () => shared - parseFloat(tableBox.style.height) });
    await mouse(t.byTestId("table-handle"), "mousedown", { clientY: 400 });
    await mouse(window, "mousemove", { clientY: 5000 });
    expect(tableBox.style.height).toBe("580px");
    await mouse(window, "mouseup", { clientY: 5000 });
    // Back up at once: the stored height is the one shown.
    await mouse(t.byTestId("table-handle"), "mousedown", { clientY: 980 });
    await mouse(window, "mousemove", { clientY: 960 });
    expect(tableBox.style.height).toBe("560px");
    await mouse(window, "mouseup", { clientY: 960 });
    shared = 400;
    await act(async () => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(tableBox.style.height).toBe("280px");
  });
});

describe("long and disguised names", () => {
  const LONG = "Program:Main.Motor1.Status." + "X".repeat(113);
  const DISGUISED = "A_RTL_\u202Egnp.exe";

  it("cells and sidebar lines cut long names at fixed column widths with the whole name as tooltip", async () => {
    native.on("browse_tags", () => [tag(LONG), tag(LONG.replace("Motor1", "Motor2"))]);
    native.on("read_tags", () => [{ Dint: 1 }, { Dint: 2 }]);
    const t = await mount(<MainWindow />);
    await connect(t);
    const table = t.host.querySelector<HTMLTableElement>("[data-testid=tag-table] table")!;
    expect(table.style.tableLayout).toBe("fixed");
    expect([...table.querySelectorAll("col")].map((c) => c.style.width)).toEqual(["200px", "100px", "80px", "", "54px"]);
    const name = t.allByTestId("tag-table-row")[0].querySelector("td[data-column=name] bdi") as HTMLElement;
    expect(name.title).toBe(LONG);
    // cut by the device-text rule (its declarations are checked with the theme's rules), in
    // runs: the member that tells the two apart gives way after the rest
    const kept = (b: Element) => [...b.querySelectorAll(".cut-differs")].map((r) => r.textContent);
    expect(name.className).toBe("device-text name-text cut-middle");
    expect(kept(name)).toEqual([".Motor1"]);
    const items = t.allByTestId("tag-list-item").map((li) => li.querySelector("bdi") as HTMLElement);
    expect(items.map((b) => b.title)).toEqual([LONG, LONG.replace("Motor1", "Motor2")]);
    expect(items.map(kept)).toEqual([[".Motor1"], [".Motor2"]]);
    await click(t.allByTestId("tag-table-row")[0]);
    expect(t.byTestId("write-address").title).toBe(LONG);
    // the write dialog shows its target whole, wrapped
    expect(t.byTestId("write-address").textContent).toBe(LONG);
    expect(t.byTestId("write-address").style.textOverflow).toBe("");
    expect(t.byTestId("write-address").style.overflowWrap).toBe("anywhere");
  });

  it("direction and invisible characters are spelled out where shown and kept where copied", async () => {
    const copied = fakeClipboard();
    native.on("browse_tags", () => [tag(DISGUISED, "string")]);
    native.on("read_tags", () => [{ String: "ok\u200B\u2066x" }]);
    native.on("write_tag", () => null);
    const t = await mount(<MainWindow />);
    await connect(t);
    const cells = t.allByTestId("tag-table-row")[0].querySelectorAll("td");
    expect(cells[0].textContent).toBe("A_RTL_\\u202Egnp.exe");
    expect(cells[0].querySelector("bdi")).not.toBeNull();
    expect(cells[3].textContent).toBe("ok\\u200B\\u2066x");
    expect(t.byTestId("tag-list-item").textContent).toBe("A_RTL_\\u202Egnp.exestring");
    await dblclick(cells[0]);
    expect(copied).toEqual([DISGUISED]);
    await click(t.allByTestId("tag-table-row")[0]);
    expect(t.byTestId("write-address").textContent).toBe("A_RTL_\\u202Egnp.exe");
    await type(t.byTestId<HTMLInputElement>("write-value"), "v");
    await click(t.byTestId("write-submit"));
    await settle();
    expect(native.callsOf("write_tag")[0].args.tag).toMatchObject({ name: DISGUISED });
    expect(logLines(t).at(-1)).toBe("TX Write v (string) to A_RTL_\\u202Egnp.exe");
  });
});

describe("long tag lists", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => tag(`Tag${i}`));

  it("draws the same few rows for 100 and for 10,000 tags and follows the scroll", async () => {
    const drawn: number[][] = [];
    for (const n of [100, 10_000]) {
      native.on("browse_tags", () => many(n));
      native.on("read_tags", (args) => (args.tags as CipTag[]).map((_, i) => ({ Dint: i })));
      const t = await mount(<MainWindow />);
      await connect(t);
      expect(t.byTestId("tag-list-title").textContent).toBe(`Tags (${n})`);
      drawn.push([t.allByTestId("tag-table-row").length, t.allByTestId("tag-list-item").length, t.host.querySelectorAll("*").length]);
      if (n === 10_000) {
        const scroller = t.byTestId("tag-table");
        Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 310 });
        Object.defineProperty(scroller, "scrollTop", { configurable: true, value: 31 * 5000 });
        // Below a 30 px header, moved up by the scroll, as a browser lays it out.
        const body = scroller.querySelector("tbody")!;
        body.getBoundingClientRect = () => ({ top: 30 - 31 * 5000 }) as DOMRect;
        await act(async () => {
          scroller.dispatchEvent(new Event("scroll"));
        });
        const rows = t.allByTestId("tag-table-row");
        const first = Number(rows[0].dataset.index);
        expect(first).toBeGreaterThan(4980);
        expect(first).toBeLessThanOrEqual(5000);
        expect(rows[0].querySelector("td")!.textContent).toBe(`Tag${first}`);
        expect(rows.length).toBeLessThan(40);
        // the spacers keep the whole list's height
        const spacers = [...scroller.querySelectorAll<HTMLElement>("tbody tr[aria-hidden]")].map((r) => parseFloat(r.style.height));
        expect(spacers[0] + spacers[1] + rows.length * 31).toBe(10_000 * 31);
      }
      unmountAll();
    }
    expect(drawn[0][0]).toBeLessThan(60);
    expect(drawn[1]).toEqual(drawn[0]);
  });
});
