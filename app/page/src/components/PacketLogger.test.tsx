import { describe, expect, it } from "vitest";
import { act } from "react";
import { EXPORT_REFUSED_TEXT, PACKETS_EMPTY_TEXT, PacketLogger } from "./PacketLogger";
import { PACKET_ROW_PX } from "./packetWindow";
import { packetsCsv, type PacketRecord } from "../lib/packets";
import { captureDownloads, refuseDownloads } from "../testing/downloads";
import { FakeNative } from "../testing/fakeNative";
import { click, frameDrawn, mount, settle, type Mounted, useFakeNative } from "../testing/render";

let native: FakeNative;
useFakeNative((n) => (native = n));

function frame(direction: "Tx" | "Rx", size: number, command = 0x6f): PacketRecord {
  return { direction, command, session: 7, timestamp_ms: 1_700_000_000_000, bytes: Array.from({ length: size }, (_, i) => i) };
}

// Frames join the list when the page draws its next frame.
async function emit(...records: PacketRecord[]) {
  for (const r of records) native.emit("enip://packet", r);
  await settle();
  await frameDrawn();
}

const count = (m: Mounted) => m.byTestId("packet-count").textContent;
const rows = (m: Mounted) => m.allByTestId("packet-row").map((r) => [...r.children].slice(1).map((c) => c.textContent));

describe("PacketLogger", () => {
  it("shows a request and its reply as TX then RX rows with their sizes", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    expect(m.byText(PACKETS_EMPTY_TEXT)).toBeTruthy();
    await emit(frame("Tx", 40), frame("Rx", 44), frame("Rx", 24, 4));
    expect(count(m)).toBe("(3)");
    expect(rows(m)).toEqual([
      ["TX", "SendRRData", "40 B"],
      ["RX", "SendRRData", "44 B"],
      ["RX", "0x4", "24 B"],
    ]);
  });

  it("counts the frames the native capture dropped until Clear", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    expect(m.queryByTestId("packet-dropped")).toBeNull();
    native.emit("enip://packets-dropped", { dropped: 120 });
    native.emit("enip://packets-dropped", { dropped: 5 });
    await emit(frame("Rx", 24));
    expect(m.byTestId("packet-dropped").textContent).toBe(" 125 dropped");
    await click(m.byTestId("packet-clear"));
    expect(m.queryByTestId("packet-dropped")).toBeNull();
  });

  it("keeps 500 frames and counts them in the title", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(...Array.from({ length: 501 }, (_, i) => ({ ...frame("Tx", 1), session: i })));
    expect(count(m)).toBe("(500)");
    // Drawn are the rows in view and a few more; a spacer stands for the rest.
    const drawn = m.allByTestId("packet-row").length;
    expect(drawn).toBeGreaterThan(40);
    expect(drawn).toBeLessThan(100);
    expect(m.byTestId("packet-list-after").style.height).toBe(`${(500 - drawn) * PACKET_ROW_PX}px`);
  });

  it("shows passing frames in the rows it has: each row's element stays, and so does a focused row's focus", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(...Array.from({ length: 500 }, (_, i) => frame("Tx", i)));
    const before = m.allByTestId("packet-row");
    before[3].focus();
    await emit(frame("Rx", 7), frame("Rx", 8));
    const after = m.allByTestId("packet-row");
    expect(count(m)).toBe("(500)");
    // The first row shows what was the third, in the same element.
    after.forEach((row, i) => expect(row).toBe(before[i]));
    expect(after[0].textContent).toContain("2 B");
    expect(document.activeElement).toBe(before[3]);
    expect(before[3].textContent).toContain("5 B");
  });

  it("filters the list but exports every kept frame, and says where it saved", async () => {
    const saved = captureDownloads();
    const m = await mount(<PacketLogger onClose={() => {}} />);
    const sent = [frame("Tx", 3), frame("Tx", 5)];
    await emit(...sent);
    await click(m.byTestId("packet-filter-Rx"));
    expect(m.byText(PACKETS_EMPTY_TEXT)).toBeTruthy();
    expect(m.byTestId<HTMLButtonElement>("packet-export").disabled).toBe(false);

    await click(m.byTestId("packet-export"));
    expect(saved).toHaveLength(1);
    expect(saved[0].name).toMatch(/^enip-packets-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    expect(saved[0].blob.type).toBe("text/csv;charset=utf-8");
    expect(await saved[0].blob.text()).toBe(packetsCsv(sent));
    await settle();
    expect(m.queryByTestId("packet-status")).toBeNull();

    // The shell wrote the file under another name, in the download folder it uses.
    const path = `/home/engineer/Exports/${saved[0].name.replace(".csv", " (1).csv")}`;
    native.emit("download-finished", { file_name: saved[0].name, path });
    await settle();
    expect(m.byTestId("packet-status").textContent).toBe(`Saved: ${path}`);
  });

  it("shows the shell's reason when the file could not be written", async () => {
    const saved = captureDownloads();
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(frame("Tx", 3));
    await click(m.byTestId("packet-export"));
    native.emit("download-failed", { file_name: saved[0].name, reason: "No space left on device" });
    await settle();
    expect(m.byTestId("packet-status").textContent).toBe("Export failed: No space left on device");
    expect(m.byTestId("packet-status").style.color).toBe("var(--danger)");
  });

  it("says so when the web view refuses the download, and never claims a save", async () => {
    refuseDownloads();
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(frame("Tx", 3));
    await click(m.byTestId("packet-export"));
    expect(m.byTestId("packet-status").textContent).toBe(EXPORT_REFUSED_TEXT);
    expect(m.host.textContent).not.toContain("Saved");
  });

  it("expands one frame at a time into its hex dump", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(frame("Tx", 2), frame("Rx", 3));
    const [first, second] = m.allByTestId("packet-row");
    await click(first);
    expect(m.allByTestId("hex-dump")).toHaveLength(1);
    expect(m.byTestId("packet-expanded").textContent).toContain("00 01");
    await click(second);
    expect(m.allByTestId("packet-expanded")).toHaveLength(1);
    expect(m.byTestId("packet-expanded").textContent).toContain("00 01 02");
    await click(second);
    expect(m.queryByTestId("hex-dump")).toBeNull();
  });

  it("Clear empties the list and disables the export", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(frame("Tx", 2));
    await click(m.byTestId("packet-clear"));
    expect(count(m)).toBe("(0)");
    expect(m.byTestId<HTMLButtonElement>("packet-export").disabled).toBe(true);
  });

  it("takes nothing after closing, and a reopened logger starts empty", async () => {
    const m = await mount(<PacketLogger onClose={() => {}} />);
    await emit(frame("Tx", 2));
    m.unmount();
    await settle();
    // One for the frames, one for the capture's drop notices.
    expect(native.callsOf("plugin:event|unlisten")).toHaveLength(2);
    await emit(frame("Tx", 9));
    const again = await mount(<PacketLogger onClose={() => {}} />);
    expect(count(again)).toBe("(0)");
    await act(async () => {
      native.emit("enip://packet", frame("Rx", 4));
    });
    await settle();
    await frameDrawn();
    expect(rows(again)).toEqual([["RX", "SendRRData", "4 B"]]);
  });
});
