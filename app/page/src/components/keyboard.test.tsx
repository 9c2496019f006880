import { describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { CommunicationLog } from "./CommunicationLog";
import { DataTable } from "./DataTable";
import { Modal, MODAL_SIZES } from "./Modal";
import { WriteValueDialog } from "./WriteValueDialog";
import { writeTypeOptions } from "../lib/values";
import { PacketLogger } from "./PacketLogger";
import type { FakeNative } from "../testing/fakeNative";
import { click, fakeClipboard, frameDrawn, key, mount, settle, useFakeNative } from "../testing/render";

let native: FakeNative;
useFakeNative((n) => (native = n));

const columns = [
  { key: "name", label: "Name" },
  { key: "value", label: "Value" },
];

describe("tables and the log by keyboard", () => {
  it("a table is one Tab stop: the keys walk its rows and headers, and Enter or Space does what a click does", async () => {
    const onRowClick = vi.fn();
    const data = Array.from({ length: 30 }, (_, i) => ({ name: `T${String(i).padStart(2, "0")}` }));
    const t = await mount(<DataTable columns={columns} data={data} onRowClick={onRowClick} />);
    const rows = () => [...t.host.querySelectorAll<HTMLElement>("tbody tr")];
    const headers = [...t.host.querySelectorAll<HTMLElement>("th")];
    const stops = () => [...t.host.querySelectorAll<HTMLElement>("[tabindex='0']")];
    expect(stops()).toEqual([rows()[0]]);
    rows()[0].focus();
    const at = () => (document.activeElement as HTMLElement).dataset.index;
    for (const [keyName, index] of [
      ["ArrowDown", "1"],
      ["End", "29"],
      ["ArrowDown", "29"],
      ["PageUp", "19"],
      ["Home", "0"],
      ["PageDown", "10"],
      ["ArrowUp", "9"],
    ] as const) {
      expect(await key(document.activeElement!, keyName)).toBe(true);
      expect(at()).toBe(index);
    }
    // the Tab stop moved with the focus
    expect(stops()).toEqual([rows()[9]]);
    await key(document.activeElement!, "Enter");
    expect(onRowClick).toHaveBeenLastCalledWith({ name: "T09" }, 9);
    await key(document.activeElement!, " ");
    expect(onRowClick).toHaveBeenCalledTimes(2);
    // up from the first row: the headers, walked by Left and Right, sorted by Enter or Space
    await key(document.activeElement!, "Home");
    await key(document.activeElement!, "ArrowUp");
    expect(document.activeElement).toBe(headers[0]);
    await key(headers[0], "ArrowRight");
    expect(document.activeElement).toBe(headers[1]);
    await key(headers[1], "ArrowLeft");
    await key(headers[0], "Enter");
    expect(headers[0].getAttribute("aria-sort")).toBe("ascending");
    await key(headers[0], " ");
    expect(headers[0].getAttribute("aria-sort")).toBe("descending");
    await key(headers[0], "ArrowDown");
    expect(document.activeElement).toBe(rows()[0]);
    expect(rows()[0].textContent).toBe("T29");
    // Keys inside a cell's own control are the control's.
    expect(await key(rows()[0].querySelector("td")!, "Enter")).toBe(false);
    expect(onRowClick).toHaveBeenCalledTimes(2);
  });

  it("a row's own control is reached from the row by the arrow keys and is no Tab stop of its own", async () => {
    const onAdd = vi.fn();
    const t = await mount(
      <DataTable
        columns={columns}
        data={[{ name: "A" }, { name: "B" }]}
        onRowClick={() => {}}
        renderCell={(k, row) =>
          k === "value" ? (
            <button type="button" tabIndex={-1} onClick={() => onAdd(row.name)}>
              Add
            </button>
          ) : (
            String(row.name)
          )
        }
      />,
    );
    const row = t.host.querySelectorAll<HTMLElement>("tbody tr")[1];
    row.focus();
    await key(row, "ArrowRight");
    const button = row.querySelector("button")!;
    expect(document.activeElement).toBe(button);
    await click(button);
    expect(onAdd).toHaveBeenCalledWith("B");
    await key(button, "ArrowLeft");
    expect(document.activeElement).toBe(row);
    expect([...t.host.querySelectorAll("[tabindex='0']")]).toEqual([row]);
  });

  it("without row actions the headers hold the table's one Tab stop", async () => {
    const t = await mount(<DataTable columns={columns} data={[{ name: "A" }]} />);
    expect([...t.host.querySelectorAll("th")].map((th) => th.tabIndex)).toEqual([0, -1]);
  });

  it("rows without a click action stay out of the Tab order", async () => {
    const t = await mount(<DataTable columns={columns} data={[{ name: "A" }]} />);
    expect(t.host.querySelector<HTMLElement>("tbody tr")!.hasAttribute("tabindex")).toBe(false);
  });

  it("a log row copies on Enter as on a click", async () => {
    const copied = fakeClipboard();
    const t = await mount(<CommunicationLog entries={[{ timestamp: 0, direction: "rx", message: "Connected" }]} />);
    const row = t.byTestId("log-row");
    expect(row.tabIndex).toBe(0);
    await key(row, "Enter");
    await settle();
    expect(copied).toHaveLength(1);
    expect(copied[0]).toMatch(/^\d\d:\d\d:\d\d RX Connected$/);
    expect(row.textContent).toContain("Copied");
  });
});

function Opener({ second = false }: { second?: boolean }) {
  const [open, setOpen] = useState(0);
  return (
    <>
      <button type="button" data-testid="opener" onClick={() => setOpen(1)}>
        open
      </button>
      {open > 0 && (
        <Modal onClose={() => setOpen((n) => n - 1)} size={MODAL_SIZES.IdentityDialog} label="First" testId="first">
          <button type="button" data-testid="a">
            a
          </button>
          <input data-testid="b" />
          <button type="button" disabled>
            off
          </button>
          <button type="button" data-testid="c" onClick={() => setOpen(2)}>
            c
          </button>
        </Modal>
      )}
      {second && open > 1 && (
        <Modal onClose={() => setOpen(1)} size={MODAL_SIZES.IdentityDialog} label="Second" testId="second">
          <button type="button" data-testid="z">
            z
          </button>
        </Modal>
      )}
    </>
  );
}

describe("the log and the packet list are each one Tab stop", () => {
  // The list's rows, where the focus is among them, and which hold a Tab stop.
  const walk = (list: HTMLElement) => ({
    rows: () => [...list.querySelectorAll<HTMLElement>("[data-row]")],
    at: () => (document.activeElement as HTMLElement).dataset.index,
    stops: () => [...list.querySelectorAll<HTMLElement>("[tabindex='0']")],
  });
  const KEYS = [
    ["ArrowDown", "1"],
    ["End", "29"],
    ["ArrowDown", "29"],
    ["ArrowUp", "28"],
    ["Home", "0"],
    ["ArrowUp", "0"],
    ["ArrowDown", "1"],
    ["ArrowDown", "2"],
  ] as const;

  it("the log's rows are walked by the arrow keys, Home and End, and the stop follows the focus", async () => {
    const entries = Array.from({ length: 30 }, (_, i) => ({ timestamp: 0, direction: "info" as const, message: `line ${i}` }));
    const t = await mount(<CommunicationLog entries={entries} />);
    const log = walk(t.byTestId("log-entries"));
    expect(log.stops()).toEqual([log.rows()[0]]);
    log.rows()[0].focus();
    for (const [keyName, index] of KEYS) {
      expect(await key(document.activeElement!, keyName)).toBe(true);
      expect([keyName, log.at()]).toEqual([keyName, index]);
    }
    expect(log.stops()).toEqual([log.rows()[2]]);
  });

  it("the packet list likewise, and Enter opens the focused packet's bytes", async () => {
    const t = await mount(<PacketLogger onClose={() => {}} />);
    for (let i = 0; i < 30; i++) native.emit("enip://packet", { direction: i % 2 ? "Rx" : "Tx", command: 0x6f, session: 1, timestamp_ms: i, bytes: [i] });
    await settle();
    await frameDrawn();
    const list = walk(t.byTestId("packet-list"));
    expect(list.stops()).toEqual([list.rows()[0]]);
    list.rows()[0].focus();
    for (const [keyName, index] of KEYS) {
      expect(await key(document.activeElement!, keyName)).toBe(true);
      expect([keyName, list.at()]).toEqual([keyName, index]);
    }
    await key(document.activeElement!, "Enter");
    expect(t.byTestId("packet-expanded").textContent).toContain("02");
    // the open bytes lie between two rows, and the walk goes past them
    await key(document.activeElement!, "ArrowDown");
    expect(list.at()).toBe("3");
    expect(list.stops()).toEqual([list.rows()[3]]);
  });
});

describe("the packet logger by keyboard", () => {
  it("a packet row is a Tab stop whose Enter or Space opens and closes its hex dump", async () => {
    const t = await mount(<PacketLogger onClose={() => {}} />);
    native.emit("enip://packet", { direction: "Tx", command: 0x6f, session: 1, timestamp_ms: 0, bytes: [1, 2, 3] });
    await settle();
    await frameDrawn();
    const row = t.byTestId("packet-row");
    expect(row.tabIndex).toBe(0);
    expect(row.getAttribute("aria-expanded")).toBe("false");
    await key(row, "Enter");
    expect(t.queryByTestId("packet-expanded")).not.toBeNull();
    expect(t.byTestId("packet-row").getAttribute("aria-expanded")).toBe("true");
    await key(t.byTestId("packet-row"), " ");
    expect(t.queryByTestId("packet-expanded")).toBeNull();
  });
});

describe("dialog focus", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back", async () => {
    const t = await mount(<Opener />);
    const opener = t.byTestId("opener");
    opener.focus();
    await click(opener);
    expect(document.activeElement).toBe(t.byTestId("a"));
    // Tab from the last enabled control wraps to the first, Shift+Tab the other way.
    t.byTestId("c").focus();
    expect(await key(t.byTestId("c"), "Tab")).toBe(true);
    expect(document.activeElement).toBe(t.byTestId("a"));
    expect(await key(t.byTestId("a"), "Tab", { shiftKey: true })).toBe(true);
    expect(document.activeElement).toBe(t.byTestId("c"));
    // Inside the ring the browser moves the focus itself.
    t.byTestId("a").focus();
    expect(await key(t.byTestId("a"), "Tab")).toBe(false);
    // Focus that got out (a click on the page behind) is brought back.
    opener.focus();
    expect(await key(opener, "Tab")).toBe(true);
    expect(document.activeElement).toBe(t.byTestId("a"));
    await key(t.byTestId("a"), "Escape");
    expect(t.queryByTestId("first")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("Escape closes only the dialog on top", async () => {
    const t = await mount(<Opener second />);
    await click(t.byTestId("opener"));
    t.byTestId("c").focus();
    await click(t.byTestId("c"));
    expect(document.activeElement).toBe(t.byTestId("z"));
    await key(t.byTestId("z"), "Escape");
    expect(t.queryByTestId("second")).toBeNull();
    expect(t.queryByTestId("first")).not.toBeNull();
    expect(document.activeElement).toBe(t.byTestId("c"));
  });

  it.each([
    ["bool", "write-bool-false"],
    ["dint", "write-value"],
  ])("the write dialog for a %s focuses %s and Escape cancels it", async (type, focused) => {
    const onCancel = vi.fn();
    const t = await mount(
      <WriteValueDialog address="X" currentValue="true" currentDataType={type} types={writeTypeOptions} onSubmit={() => {}} onCancel={onCancel} />,
    );
    expect(document.activeElement).toBe(t.byTestId(focused));
    await key(document.activeElement!, "Escape");
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
