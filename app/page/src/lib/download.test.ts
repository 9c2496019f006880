import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DOWNLOAD_REFUSED, saveOutcomeText, saveText, type SaveOutcome } from "./download";
import { captureDownloads, refuseDownloads } from "../testing/downloads";
import { FakeNative, flush } from "../testing/fakeNative";

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
});
afterEach(() => native.uninstall());

// Starts a save and lets its subscription and the link's click happen.
async function started(name: string): Promise<{ outcome: SaveOutcome | null }> {
  const seen: { outcome: SaveOutcome | null } = { outcome: null };
  void saveText(name, "a,b\n", "text/csv").then((o) => (seen.outcome = o));
  await flush();
  return seen;
}

describe("saveText", () => {
  it("answers only once the shell has reported the file written, or why nothing was", async () => {
    const saved = captureDownloads();
    const first = await started("log.csv");
    const second = await started("packets.csv");
    expect(saved.map((s) => s.name)).toEqual(["log.csv", "packets.csv"]);
    expect(first.outcome).toBeNull();

    native.emit("download-failed", { file_name: "packets.csv", reason: "Permission denied" });
    native.emit("download-finished", { file_name: "other.csv", path: "/x/other.csv" });
    await flush();
    expect(second.outcome).toEqual({ saved: false, reason: "Permission denied" });
    expect(first.outcome).toBeNull();

    native.emit("download-finished", { file_name: "log.csv", path: "/home/u/Exports/log (1).csv" });
    await flush();
    expect(first.outcome).toEqual({ saved: true, path: "/home/u/Exports/log (1).csv" });
    expect(native.listeners.size).toBe(0);
  });

  it("gives two saves of one name the shell's two reports in turn", async () => {
    captureDownloads();
    const first = await started("log.csv");
    const second = await started("log.csv");
    native.emit("download-finished", { file_name: "log.csv", path: "/d/log.csv" });
    await flush();
    expect([first.outcome, second.outcome]).toEqual([{ saved: true, path: "/d/log.csv" }, null]);
    native.emit("download-finished", { file_name: "log.csv", path: "/d/log (1).csv" });
    await flush();
    expect(second.outcome).toEqual({ saved: true, path: "/d/log (1).csv" });
  });

  it("says the web view refused a download it never started", async () => {
    refuseDownloads();
    const refused = await started("log.csv");
    expect(refused.outcome).toEqual({ saved: false, reason: DOWNLOAD_REFUSED });
    expect(native.listeners.size).toBe(0);
  });

  it.each([
    [{ saved: true, path: "/home/u/Exports/log (1).csv" }, "Saved: /home/u/Exports/log (1).csv"],
    [{ saved: false, reason: "No space left on device" }, "Export failed: No space left on device"],
  ] as const)("reads %j as %j", (outcome, text) => {
    expect(saveOutcomeText(outcome)).toBe(text);
  });
});
