// The main window when its session ends on the device's side, and when a
// connect goes to another device: the page shows only what is true of the
// session it holds now.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MainWindow } from "../MainWindow";
import type { CipTag } from "../../lib/types";
import type { FakeNative } from "../../testing/fakeNative";
import { device } from "../../testing/devices";
import { advance, connect, logLines, tableRows, useMainWindowNative } from "../../testing/mainWindow";
import { click, mount, settle, type Mounted } from "../../testing/render";

const tag = (name: string, data_type = "dint"): CipTag => ({ name, data_type, element_count: 1, template_id: null });
const OLD_TAGS = [tag("Tag1"), tag("Tag2", "real"), tag("Tag3", "bool")];
const NEW_TAGS = [tag("Line.Speed", "real"), tag("Line.Count")];
const LOST = "Connection lost: The device closed the connection";

let native: FakeNative;
useMainWindowNative((n) => (native = n));

// Two devices: the form's default address with OLD_TAGS, 10.0.0.2 with NEW_TAGS.
let at = "";
beforeEach(() => {
  native.on("connect", (args) => {
    at = (args.config as { host: string }).host;
    return null;
  });
  native.on("browse_tags", () => (at === "10.0.0.2" ? NEW_TAGS : OLD_TAGS));
  native.on("read_tags", (args) => (args.tags as CipTag[]).map((t, i) => (t.data_type === "real" ? { Real: i + 0.5 } : t.data_type === "bool" ? { Bool: false } : { Dint: i })));
  native.on("discover_devices", () => [device({ host: "10.0.0.2", port: 44818 }), device({ host: "192.168.1.100", port: 44818 })]);
});

const text = (t: Mounted, id: string) => t.queryByTestId(id)?.textContent ?? null;
const readLists = () => native.callsOf("read_tags").map((c) => (c.args.tags as CipTag[]).map((x) => x.name).join(","));

async function pick(t: Mounted, host: string) {
  await click(t.byTestId("tool-discover"));
  await settle();
  const row = t.allByTestId("discover-table-row").find((r) => r.textContent?.startsWith(`${host}:`));
  await click(row!.querySelector("td")!);
  await settle();
}

describe("a session the device ended", () => {
  it("shows it lost in the status bar and the form, stops polling and marks the kept values stale", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await advance(1000);
    expect(text(t, "status-polls")).toBe("2 polls");
    native.emit("enip://session-lost", { reason: "The device closed the connection" });
    await settle();

    expect(text(t, "status-connection")).toBe("Disconnected");
    expect(text(t, "status-error")).toBe(LOST);
    expect(text(t, "status-polls")).toBeNull();
    expect(text(t, "connection-lost")).toBe(LOST);
    expect(t.queryByTestId("connect-button")).not.toBeNull();
    expect(t.queryByTestId("disconnect-button")).toBeNull();
    expect(t.queryByTestId("topbar-disconnect")).toBeNull();
    expect(logLines(t).at(-1)).toBe(`✗ ${LOST}`);
    // The values read last stay, each marked as old.
    expect(tableRows(t)).toEqual([
      ["Tag1", "dint", "1", "0stale", "Add"],
      ["Tag2", "real", "1", "1.5stale", "Add"],
      ["Tag3", "bool", "1", "Offstale", "Add"],
    ]);
    expect(t.allByTestId("stale-value").every((v) => v.title === "Last value read before the connection was lost")).toBe(true);
    // A dead session takes no write.
    await click(t.allByTestId("tag-table-row")[0]);
    expect(t.queryByTestId("write-dialog")).toBeNull();

    const reads = native.callsOf("read_tags").length;
    await advance(5000);
    expect(native.callsOf("read_tags")).toHaveLength(reads);

    // Connect again: the same device is browsed and polled afresh.
    await connect(t);
    expect(text(t, "connection-lost")).toBeNull();
    expect(text(t, "status-connection")).toBe("Connected");
    expect(text(t, "status-error")).toBeNull();
    expect(native.callsOf("browse_tags")).toHaveLength(2);
    expect(t.queryByTestId("stale-mark")).toBeNull();
    expect(tableRows(t).map((r) => r[3])).toEqual(["0", "1.5", "Off"]);
    await advance(1000);
    expect(native.callsOf("read_tags")).toHaveLength(reads + 2);
  });

  it("drops a browse answered after the loss, and polls nothing", async () => {
    native.off("browse_tags");
    const t = await mount(<MainWindow />);
    await connect(t);
    native.emit("enip://session-lost", { reason: "The device reset the connection" });
    await settle();
    native.resolve(native.pending().find((c) => c.cmd === "browse_tags")!.id, OLD_TAGS);
    await settle();
    await advance(3000);
    expect(native.callsOf("read_tags")).toHaveLength(0);
    expect(logLines(t).filter((l) => l.startsWith("── Browsed"))).toEqual([]);
    expect(text(t, "tag-table-empty")).toBe("Not connected — connect to a PLC or the simulator");
    expect(text(t, "status-error")).toBe("Connection lost: The device reset the connection");
  });
});

describe("a connect to another device", () => {
  it("picked in discovery while connected starts from no tags and browses the new device", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(text(t, "tag-list-title")).toBe("Tags (3)");
    await pick(t, "10.0.0.2");

    expect(native.callsOf("connect").at(-1)!.args).toEqual({ config: { host: "10.0.0.2", port: 44818 } });
    expect(native.callsOf("browse_tags")).toHaveLength(2);
    expect(text(t, "tag-list-title")).toBe("Tags (2)");
    expect(tableRows(t)).toEqual([
      ["Line.Speed", "real", "1", "0.5", "Add"],
      ["Line.Count", "dint", "1", "1", "Add"],
    ]);
    expect(logLines(t).slice(-5)).toEqual([
      "── Connecting to 10.0.0.2:44818…",
      "RX Connected",
      "── Browsing tags…",
      "── Browsed 2 tags from PLC",
      "── Polling 2 tags every 1000ms",
    ]);
    await advance(1000);
    await advance(1000);
    // Once the new session is up, no read asks it for the old device's tags.
    const lists = readLists();
    const first = lists.indexOf("Line.Speed,Line.Count");
    expect(first).toBeGreaterThan(0);
    expect(lists.slice(first).every((l) => l === "Line.Speed,Line.Count")).toBe(true);
    expect(text(t, "status-polls")).toBe("3 polls");
  });

  it("reads nothing while it connects and waits for the new device's browse with an empty table", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    native.off("browse_tags").off("connect");
    const before = native.callsOf("read_tags").length;
    await pick(t, "10.0.0.2");
    await advance(3000);
    expect(native.callsOf("read_tags")).toHaveLength(before);
    native.resolve(native.pending().find((c) => c.cmd === "connect")!.id, null);
    await settle();
    expect(text(t, "tag-table-empty")).toBe("Browsing tags…");
    expect(text(t, "tag-list-title")).toBe("Symbols (0)");
    const reads = native.callsOf("read_tags").length;
    await advance(3000);
    expect(native.callsOf("read_tags")).toHaveLength(reads);
  });

  it("to the same device while it is polled goes on with its tags", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await pick(t, "192.168.1.100");
    expect(native.callsOf("connect")).toHaveLength(2);
    expect(native.callsOf("browse_tags")).toHaveLength(1);
    await advance(1000);
    expect(readLists().at(-1)).toBe("Tag1,Tag2,Tag3");
    expect(text(t, "tag-list-title")).toBe("Tags (3)");
  });
});

describe("a device that falls silent under polling", () => {
  // 18:02:11 local time, the clock the status bar reads.
  const T0 = new Date(2026, 11, 17, 18, 2, 11).getTime();
  let now = T0;
  beforeEach(() => {
    now = T0;
    vi.spyOn(Date, "now").mockImplementation(() => now);
  });
  const values = (t: Mounted) => tableRows(t).map((r) => r[3]);
  const tick = async (ms: number) => {
    now += ms;
    await advance(ms);
  };

  it.each([
    // Nothing of the poll was answered: the device's failure, not its first tag's.
    ["Timeout: Read timeout for tag 'Tag1'", "Timeout: No reply from the device", "No answer since 18:02:12"],
    [
      "Timeout: Read timeout for tag 'Tag1'; skipped 1 frame that was not the reply",
      "Timeout: No reply from the device; skipped 1 frame that was not the reply",
      "No answer since 18:02:12",
    ],
    // The device answered the tags before: the one that failed is named.
    ["Timeout: Read timeout for tag 'Tag2'", "Timeout: Read timeout for tag 'Tag2'", "Values from 18:02:12"],
    ["Timeout: Read timeout for tag 'Tag1'x'", "Timeout: Read timeout for tag 'Tag1'x'", "Values from 18:02:12"],
    ["Read failed: CIP error: status=0x04, ext=0x00", "Read failed: CIP error: status=0x04, ext=0x00", "Values from 18:02:12"],
  ])("on %j marks the kept values stale and says since when, until reads come back", async (rejection, shown, since) => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await tick(1000);
    expect(text(t, "status-latency")).toMatch(/^\d+ms$/);
    let failing = true;
    const answer = native.callsOf("read_tags").length;
    native.on("read_tags", (args) => {
      if (failing) throw rejection;
      return (args.tags as CipTag[]).map((_, i) => ({ Dint: 10 + i }));
    });
    await tick(1000);
    await tick(1000);
    expect(native.callsOf("read_tags").length).toBe(answer + 2);

    expect(text(t, "status-connection")).toBe("Connected");
    expect(text(t, "status-latency")).toBeNull();
    expect(text(t, "status-no-answer")).toBe(since);
    expect(text(t, "status-polls")).toBe("2 polls");
    expect(text(t, "status-error")).toBe(shown);
    expect(values(t)).toEqual(["0stale", "1.5stale", "Offstale"]);
    expect(t.allByTestId("stale-value").every((v) => v.title === "Last value read before the reads began to fail")).toBe(true);
    expect(logLines(t).filter((l) => l.startsWith("✗"))).toEqual([`✗ ${shown}`]);

    failing = false;
    await tick(1000);
    expect(t.queryByTestId("stale-mark")).toBeNull();
    expect(values(t)).toEqual(["10", "11", "12"]);
    expect(text(t, "status-no-answer")).toBeNull();
    expect(text(t, "status-latency")).toMatch(/^\d+ms$/);
    expect(text(t, "status-error")).toBeNull();
    expect(text(t, "status-polls")).toBe("3 polls");
  });

  it("says since the connect when no read was ever answered, with nothing to mark", async () => {
    native.on("read_tags", () => {
      throw "Timeout: Read timeout for tag 'Tag1'";
    });
    const t = await mount(<MainWindow />);
    await connect(t);
    await tick(5000);
    expect(text(t, "status-no-answer")).toBe("No answer since 18:02:11");
    expect(values(t)).toEqual(["—", "—", "—"]);
    expect(t.queryByTestId("stale-mark")).toBeNull();
  });
});
