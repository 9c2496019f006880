// The main window's communication log: bounded, with "server-log" lines taken
// in batches, so an adapter polled at full speed for hours keeps the page
// responsive and its memory flat.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppendLog, LogDirection, LogEntry } from "../lib/types";

export const LOG_LIMIT = 10_000;
export const LOG_BATCH_MS = 250;

export interface BoundedLog {
  entries: readonly LogEntry[];
  dropped: number;
}

export const EMPTY_LOG: BoundedLog = { entries: [], dropped: 0 };

export function appendBounded(log: BoundedLog, added: readonly LogEntry[], limit = LOG_LIMIT): BoundedLog {
  if (added.length === 0) return log;
  const total = log.entries.length + added.length;
  const over = Math.max(0, total - limit);
  if (over === 0) return { entries: [...log.entries, ...added], dropped: log.dropped };
  const kept = over >= log.entries.length ? added.slice(over - log.entries.length) : [...log.entries.slice(over), ...added];
  return { entries: kept, dropped: log.dropped + over };
}

export function droppedLine(dropped: number): string {
  return `${dropped} older ${dropped === 1 ? "entry" : "entries"} dropped`;
}

// What the log pane shows: one info line for what was dropped, then the entries.
export function shownLog(log: BoundedLog): readonly LogEntry[] {
  if (log.dropped === 0) return log.entries;
  const first = log.entries[0]?.timestamp ?? Date.now();
  return [{ timestamp: first, direction: "info", message: droppedLine(log.dropped) }, ...log.entries];
}

export interface CommLog {
  entries: readonly LogEntry[];
  appendLog: AppendLog;
  // Queued and added together at most every LOG_BATCH_MS; order is kept with appendLog.
  appendBatched: (direction: LogDirection, message: string) => void;
  clear: () => void;
}

export function useCommLog(limit = LOG_LIMIT): CommLog {
  const [log, setLog] = useState<BoundedLog>(EMPTY_LOG);
  const queue = useRef<LogEntry[]>([]);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flush = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (queue.current.length === 0) return;
    const batch = queue.current;
    queue.current = [];
    setLog((old) => appendBounded(old, batch, limit));
  }, [limit]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const appendLog = useCallback<AppendLog>(
    (direction, message) => {
      queue.current.push({ timestamp: Date.now(), direction, message });
      flush();
    },
    [flush],
  );

  const appendBatched = useCallback(
    (direction: LogDirection, message: string) => {
      queue.current.push({ timestamp: Date.now(), direction, message });
      timer.current ??= setTimeout(flush, LOG_BATCH_MS);
    },
    [flush],
  );

  const clear = useCallback(() => {
    queue.current = [];
    setLog(EMPTY_LOG);
  }, []);

  const entries = useMemo(() => shownLog(log), [log]);
  return { entries, appendLog, appendBatched, clear };
}
