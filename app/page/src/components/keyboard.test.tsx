import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { CommunicationLog } from "./CommunicationLog";
import { DataTable } from "./DataTable";
import { Modal, MODAL_SIZES } from "./Modal";
import { WriteValueDialog } from "./WriteValueDialog";
import { writeTypeOptions } from "../lib/values";
import { click, fakeClipboard, key, mount, settle, unmountAll } from "../testing/render";

afterEach(unmountAll);

const columns = [
  { key: "name", label: "Name" },
  { key: "value", label: "Value" },
];

describe("tables and the log by keyboard", () => {
  it("rows and headers are in the Tab order and Enter or Space does what a click does", async () => {
    const onRowClick = vi.fn();
    const t = await mount(<DataTable columns={columns} data={[{ name: "B" }, { name: "A" }]} onRowClick={onRowClick} />);
    const header = t.host.querySelector("th")!;
    expect(header.tabIndex).toBe(0);
    await key(header, "Enter");
    expect(header.getAttribute("aria-sort")).toBe("ascending");
    await key(header, " ");
    expect(header.getAttribute("aria-sort")).toBe("descending");
    await key(header, " ");
    const rows = t.host.querySelectorAll<HTMLElement>("tbody tr");
    expect([...rows].map((r) => r.tabIndex)).toEqual([0, 0]);
    expect(await key(rows[1], "Enter")).toBe(true);
    expect(onRowClick).toHaveBeenLastCalledWith({ name: "B" }, 1);
    await key(rows[0], " ");
    expect(onRowClick).toHaveBeenLastCalledWith({ name: "A" }, 0);
    // Keys inside a cell's own control are the control's.
    expect(await key(rows[0].querySelector("td")!, "Enter")).toBe(false);
    expect(onRowClick).toHaveBeenCalledTimes(2);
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
