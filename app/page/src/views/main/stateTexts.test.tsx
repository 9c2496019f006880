// Each state of the main window shows one true text: a browse under way or
// failed is not "No tags found", and the adapter's status is its own.
import { describe, expect, it } from "vitest";
import { MainWindow } from "../MainWindow";
import type { FakeNative } from "../../testing/fakeNative";
import { connect, logLines, useMainWindowNative } from "../../testing/mainWindow";
import { captureDownloads } from "../../testing/downloads";
import { click, mount, settle, type Mounted } from "../../testing/render";

let native: FakeNative;
useMainWindowNative((n) => (native = n));

const texts = (t: Mounted) => [t.byTestId("tag-table-empty").textContent, t.byTestId("tag-list-empty").textContent];

describe("the scanner's empty tag list", () => {
  it("says the browse is under way until it ends, and only then that none were found", async () => {
    const t = await mount(<MainWindow />);
    expect(texts(t)).toEqual(["Not connected — connect to a PLC or the simulator", "Connect to a PLC to browse tags."]);
    await connect(t);
    expect(texts(t)).toEqual(["Browsing tags…", "Browsing tags…"]);
    const [browse] = native.pending().filter((c) => c.cmd === "browse_tags");
    native.resolve(browse.id, []);
    await settle();
    expect(texts(t)).toEqual(["No tags found on this device", "No tags found on this device"]);
  });

  it.each([
    ["Browse failed: CIP status 0x08 (Service not supported)", "Browse failed: CIP status 0x08 (Service not supported)"],
    ["Browse connect failed", "Browse failed: Browse connect failed"],
  ])("a browse refused with %j shows %j, once, in the table, the sidebar and the log", async (rejection, shown) => {
    native.on("browse_tags", () => {
      throw rejection;
    });
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(texts(t)).toEqual([shown, shown]);
    expect(logLines(t).at(-1)).toBe(`✗ ${shown}`);
  });
});

describe("the status bar in adapter mode", () => {
  it("tells the simulator's state, not the scanner session's latency and polls", async () => {
    native.on("sim_start", (args) => ({ port: args.port })).on("server_read_tags", () => []);
    const t = await mount(<MainWindow />);
    await click(t.byTestId("mode-adapter"));
    expect(t.byTestId("status-bar").textContent).toBe("Simulator stopped");
    await click(t.byTestId("sim-start"));
    await settle();
    expect(t.byTestId("status-bar").textContent).toBe("Simulator running on port 44818");
    expect(t.queryByTestId("status-polls")).toBeNull();
  });
});

describe("the log's CSV export", () => {
  it.each([
    ["download-finished", { path: "/home/engineer/Downloads/log.csv" }, "── Log exported to /home/engineer/Downloads/log.csv"],
    ["download-failed", { reason: "Permission denied" }, "✗ Log export failed: Permission denied"],
  ])("is logged when the shell reports %s", async (event, end, line) => {
    const saved = captureDownloads();
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.byTestId("log-export"));
    await click(t.byTestId("log-export-csv"));
    await settle();
    native.emit(event, { file_name: saved[0].name, ...end });
    await settle();
    expect(logLines(t).at(-1)).toBe(line);
  });
});
