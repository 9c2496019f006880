// The communication log's filters, copy texts and CSV export, without the DOM.
import { fileTimeStamp, formatClockTime, formatClockTimeMs } from "./format";
import type { LogDirection, LogEntry } from "./types";

export type LogFilter = "all" | "tx" | "rx" | "info";

export const LOG_FILTERS: ReadonlyArray<{ filter: LogFilter; label: string }> = [
  { filter: "all", label: "All" },
  { filter: "tx", label: "TX" },
  { filter: "rx", label: "RX" },
  { filter: "info", label: "Info" },
];

export const DIRECTION_STYLE: Readonly<Record<LogDirection, { label: string; color: string }>> = {
  tx: { label: "TX", color: "var(--accent)" },
  rx: { label: "RX", color: "var(--success)" },
  info: { label: "──", color: "var(--text-muted)" },
  error: { label: "✗", color: "var(--danger)" },
};

export const SHOWN_ENTRIES = 500;

// Errors have no filter of their own: they pass only "all".
export function filterEntries(entries: readonly LogEntry[], filter: LogFilter): LogEntry[] {
  return filter === "all" ? [...entries] : entries.filter((e) => e.direction === filter);
}

export function shownWindow(passing: readonly LogEntry[]): { hidden: number; shown: LogEntry[] } {
  const hidden = Math.max(0, passing.length - SHOWN_ENTRIES);
  return { hidden, shown: passing.slice(hidden) };
}

function label(entry: LogEntry): string {
  return DIRECTION_STYLE[entry.direction]?.label ?? entry.direction;
}

export function entryCopyText(entry: LogEntry): string {
  return `${formatClockTime(entry.timestamp)} ${label(entry)} ${entry.message}`;
}

export function entriesCopyText(entries: readonly LogEntry[]): string {
  return entries.map(entryCopyText).join("\n");
}

export function logCsv(entries: readonly LogEntry[]): string {
  const lines = ["Timestamp,Direction,Message"];
  for (const e of entries) {
    lines.push(`${formatClockTimeMs(e.timestamp)},${label(e)},"${e.message.replace(/"/g, '""')}"`);
  }
  return lines.join("\n");
}

export function logFileName(nowMs: number): string {
  return `modbus-log-${fileTimeStamp(nowMs)}.csv`;
}
