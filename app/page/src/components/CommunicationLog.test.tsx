import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { CommunicationLog } from "./CommunicationLog";
import { entriesCopyText, filterEntries, logCsv, logFileName } from "../lib/commLog";
import { formatClockTime, formatClockTimeMs } from "../lib/format";
import type { LogDirection, LogEntry } from "../lib/types";
import { captureDownloads, refuseDownloads } from "../testing/downloads";
import { FakeNative } from "../testing/fakeNative";
import { click, fakeClipboard, mount, mouse, settle, unmountAll, useFakeNative } from "../testing/render";

const T0 = new Date(2026, 11, 14, 9, 5, 7, 42).getTime();

function entry(direction: LogDirection, message: string, offsetMs = 0): LogEntry {
  return { timestamp: T0 + offsetMs, direction, message };
}

function many(n: number, direction: LogDirection = "info"): LogEntry[] {
  return Array.from({ length: n }, (_, i) => entry(direction, `line ${i}`, i));
}

let native: FakeNative;
useFakeNative((n) => (native = n));

const realExecCommand = document.execCommand;
afterEach(() => {
  unmountAll();
  document.execCommand = realExecCommand;
});

describe("log texts", () => {
  const mixed = [
    entry("tx", "Write 5 (dint) to Counter"),
    entry("rx", "Connected", 1),
    entry("info", 'He said "hi", then\nleft', 2),
    entry("error", "Read failed", 3),
  ];

  it("writes the exact CSV bytes: unquoted time and label, quoted message with doubled quotes", () => {
    const t = formatClockTimeMs(T0);
    expect(formatClockTimeMs(T0)).toBe("09:05:07.042");
    expect(logCsv(mixed)).toBe(
      [
        "Timestamp,Direction,Message",
        `${t},TX,"Write 5 (dint) to Counter"`,
        `09:05:07.043,RX,"Connected"`,
        `09:05:07.044,──,"He said ""hi"", then\nleft"`,
        `09:05:07.045,✗,"Read failed"`,
      ].join("\n"),
    );
    expect(logCsv([])).toBe("Timestamp,Direction,Message");
  });

  it.each<[string, LogDirection[]]>([
    ["all", ["tx", "rx", "info", "error"]],
    ["tx", ["tx"]],
    ["rx", ["rx"]],
    ["info", ["info"]],
  ])("filter %s passes %j", (filter, directions) => {
    expect(filterEntries(mixed, filter as never).map((e) => e.direction)).toEqual(directions);
  });

  it("copies with HH:MM:SS, the label and the message", () => {
    expect(formatClockTime(T0)).toBe("09:05:07");
    expect(entriesCopyText(mixed.slice(0, 2))).toBe("09:05:07 TX Write 5 (dint) to Counter\n09:05:07 RX Connected");
  });

  it("names the file by the UTC time to the second", () => {
    expect(logFileName(Date.UTC(2026, 11, 14, 16, 45, 3, 500))).toBe("modbus-log-2026-12-14T16-45-03.csv");
  });
});

describe("CommunicationLog", () => {
  let clipboard: string[];
  beforeEach(() => {
    clipboard = fakeClipboard();
  });

  it("shows placeholders and hides Clear and Export for an empty log", async () => {
    const t = await mount(<CommunicationLog entries={[]} onClear={() => {}} />);
    expect(t.byTestId("log-entries").textContent).toBe("Communication log will appear here");
    expect(t.queryByTestId("log-clear")).toBeNull();
    expect(t.queryByTestId("log-export")).toBeNull();
    await t.rerender(<CommunicationLog entries={[entry("error", "x")]} onClear={() => {}} />);
    await click(t.byTestId("log-filter-tx"));
    expect(t.byTestId("log-entries").textContent).toBe("No matching entries");
    expect(t.byTestId("log-filter-tx").getAttribute("aria-pressed")).toBe("true");
    expect(t.queryByTestId("log-clear")).not.toBeNull();
    await click(t.byTestId("log-filter-all"));
    expect(t.allByTestId("log-row")).toHaveLength(1);
  });

  it.each([
    [500, 0, "line 0"],
    [501, 1, "line 1"],
    [1234, 734, "line 734"],
  ])("with %i entries draws 500 and reports %i hidden", async (n, hidden, first) => {
    const t = await mount(<CommunicationLog entries={many(n)} />);
    const rows = t.allByTestId("log-row");
    expect(rows).toHaveLength(Math.min(n, 500));
    expect(rows[0].textContent).toContain(first);
    expect(t.queryByTestId("log-hidden")?.textContent ?? null).toBe(hidden ? `${hidden} older entries hidden` : null);
  });

  it("copies one row and marks it Copied for 800 ms", async () => {
    const t = await mount(<CommunicationLog entries={[entry("rx", "Connected"), entry("tx", "Write 1 (dint) to A")]} />);
    const row = t.allByTestId("log-row")[1];
    expect(row.getAttribute("title")).toBe("Click to copy");
    // The mark's time on a fake clock, which a busy machine cannot eat into.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      await act(async () => {
        row.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      });
      expect(row.textContent).toContain("Copied");
      expect(clipboard).toEqual(["09:05:07 TX Write 1 (dint) to A"]);
      expect(t.allByTestId("log-row")[0].textContent).not.toContain("Copied");
      await act(async () => vi.advanceTimersByTime(600));
      expect(row.textContent).toContain("Copied");
      await act(async () => vi.advanceTimersByTime(300));
      expect(row.textContent).not.toContain("Copied");
    } finally {
      vi.useRealTimers();
    }
  });

  // Five redraws of 500 rows in jsdom: slow on a busy machine.
  it("copies and exports every entry that passes the filter, beyond the 500 drawn", async () => {
    const saved = captureDownloads();
    const onExport = vi.fn();
    const entries = [...many(600, "rx"), entry("tx", "Write"), entry("error", "Bad")];
    const t = await mount(<CommunicationLog entries={entries} onExport={onExport} />);
    await click(t.byTestId("log-filter-rx"));
    await click(t.byTestId("log-export"));
    await click(t.byTestId("log-copy-all"));
    expect(clipboard[0].split("\n")).toHaveLength(600);
    expect(clipboard[0]).not.toContain("Write");
    expect(t.byTestId("log-status").textContent).toBe("Copied to clipboard");
    expect(t.queryByTestId("log-copy-all")).toBeNull();

    await click(t.byTestId("log-export"));
    await click(t.byTestId("log-export-csv"));
    expect(saved).toHaveLength(1);
    expect(saved[0].name).toMatch(/^modbus-log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    expect(saved[0].blob.type).toBe("text/csv");
    expect(await saved[0].blob.text()).toBe(logCsv(entries.slice(0, 600)));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:test/0");
    await settle();
    expect(t.queryByTestId("log-status")?.textContent ?? "").not.toContain("Saved");
    expect(onExport).not.toHaveBeenCalled();

    const path = `/home/engineer/Exports/${saved[0].name.replace(".csv", " (1).csv")}`;
    native.emit("download-finished", { file_name: saved[0].name, path });
    await settle();
    expect(t.byTestId("log-status").textContent).toBe(`Saved: ${path}`);
    expect(onExport).toHaveBeenCalledWith(path);
  }, 20_000);

  it.each([
    ["the shell could not write it", () => captureDownloads(), "Export failed: Permission denied"],
    ["the web view refused it", () => (refuseDownloads(), []), "Export failed: the web view refused the download"],
  ])("says so when %s, and reports the failure, not an export", async (_, downloads, text) => {
    const saved = downloads();
    const onExport = vi.fn();
    const onExportFailed = vi.fn();
    const t = await mount(<CommunicationLog entries={[entry("info", "a")]} onExport={onExport} onExportFailed={onExportFailed} />);
    await click(t.byTestId("log-export"));
    await click(t.byTestId("log-export-csv"));
    await settle();
    if (saved.length > 0) native.emit("download-failed", { file_name: saved[0].name, reason: "Permission denied" });
    await settle();
    expect(t.byTestId("log-status").textContent).toBe(text);
    expect(t.byTestId("log-status").style.color).toBe("var(--danger)");
    expect(onExport).not.toHaveBeenCalled();
    expect(onExportFailed).toHaveBeenCalledExactlyOnceWith(text.replace("Export failed: ", ""));
  });

  it("reports no copy that did not happen", async () => {
    fakeClipboard(true);
    document.execCommand = () => false;
    const t = await mount(<CommunicationLog entries={[entry("info", "a")]} />);
    await click(t.byTestId("log-export"));
    await click(t.byTestId("log-copy-all"));
    expect(t.queryByTestId("log-status")).toBeNull();
  });

  it("closes the menu on a press outside it", async () => {
    const t = await mount(<CommunicationLog entries={[entry("info", "a")]} />);
    await click(t.byTestId("log-export"));
    await mouse(t.byTestId("log-copy-all"), "mousedown");
    expect(t.queryByTestId("log-copy-all")).not.toBeNull();
    await mouse(document.body, "mousedown");
    expect(t.queryByTestId("log-copy-all")).toBeNull();
  });

  it("renders messages as text", async () => {
    const t = await mount(<CommunicationLog entries={[entry("error", "Write failed: <img src=x onerror=alert(1)>")]} />);
    expect(t.host.querySelector("img")).toBeNull();
    expect(t.allByTestId("log-row")[0].textContent).toContain("<img src=x onerror=alert(1)>");
  });
});
