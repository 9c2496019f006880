// Adapter mode's simulator: start and stop, the tag table read every refresh
// period while adapter mode is shown, and the adapter's activity lines.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { simStartArgs, type TemplateKey } from "../lib/simTemplates";
import type { CipValue, LogDirection } from "../lib/types";
import { useEvent } from "../lib/useEvent";
import { MAX_TIMER_MS, rejectionText } from "./useScannerSession";

export type AdapterRow = [name: string, type: string, value: CipValue];

export interface ServerLogEntry {
  timestamp?: number;
  service: string;
  tag_name?: string;
  message: string;
}

export const DEFAULT_SIM_PORT = 44818;
export const MIN_REFRESH_MS = 100;
// What server_read_tags answers once nothing serves the tag table any more.
export const SERVER_NOT_RUNNING = "Server not running";

// "12 tags", or "12 tags and 1 structure tag" where the template has structures.
export function servedText(tags: number, structures: number): string {
  if (structures === 0) return `${tags} tags`;
  return `${tags} tags and ${structures} structure ${structures === 1 ? "tag" : "tags"}`;
}

export function serverLogDirection(service: string): LogDirection {
  return service === "read" ? "rx" : service === "write" ? "tx" : "info";
}

export interface Adapter {
  running: boolean;
  starting: boolean;
  port: number;
  refresh: number;
  template: TemplateKey | null;
  rows: AdapterRow[];
  // What the running simulator was started with: its points (the tags the
  // device panel shows) and its structure tags, which the table lists too.
  served: { tags: number; structures: number };
  setPort: (port: number) => void;
  setRefresh: (ms: number) => void;
  setTemplate: (key: TemplateKey | null) => void;
  start: () => Promise<void>;
  stop: () => Promise<void>;
}

export interface AdapterLog {
  appendLog: (direction: LogDirection, message: string) => void;
  appendBatched: (direction: LogDirection, message: string) => void;
}

// `shown`: the main window is in adapter mode.
export function useAdapter(shown: boolean, log: AdapterLog): Adapter {
  const [running, setRunning] = useState(false);
  const [starting, setStarting] = useState(false);
  const [port, setPort] = useState(DEFAULT_SIM_PORT);
  const [refresh, setRefreshMs] = useState(1000);
  const [template, setTemplate] = useState<TemplateKey | null>(null);
  const [rows, setRows] = useState<AdapterRow[]>([]);
  const [served, setServed] = useState({ tags: 0, structures: 0 });
  const latest = useRef({ port, template, log, starting });
  latest.current = { port, template, log, starting };
  // Bumped whenever running ends: refreshes answered afterwards are dropped.
  const runs = useRef(0);
  const isRunning = useRef(false);

  // Browser timers hold at most 2^31-1 ms; a longer period would fire at once.
  const setRefresh = useCallback((ms: number) => setRefreshMs(Math.min(MAX_TIMER_MS, Math.max(MIN_REFRESH_MS, ms))), []);

  // Once per run: a stop reported by the event and by the command's answer is one stop.
  const stopped = useCallback(() => {
    if (!isRunning.current) return;
    isRunning.current = false;
    runs.current++;
    setRunning(false);
    setRows([]);
    latest.current.log.appendLog("info", "Simulator stopped");
  }, []);

  const start = useCallback(async () => {
    if (latest.current.starting) return;
    latest.current.starting = true;
    setStarting(true);
    const { port: p, template: key, log: l } = latest.current;
    const { points, udts } = simStartArgs(key);
    try {
      await invoke("sim_start", { points, udts, port: p });
      runs.current++;
      isRunning.current = true;
      setRows([]);
      setRunning(true);
      setServed({ tags: points.length, structures: udts.length });
      l.appendLog("info", `Simulator started on port ${p} (${servedText(points.length, udts.length)})`);
    } catch (e) {
      l.appendLog("error", `Simulator start failed: ${rejectionText(e)}`);
    } finally {
      latest.current.starting = false;
      setStarting(false);
    }
  }, []);

  const stop = useCallback(async () => {
    try {
      await invoke("sim_stop");
      stopped();
    } catch (e) {
      latest.current.log.appendLog("error", `Simulator stop failed: ${rejectionText(e)}`);
    }
  }, [stopped]);

  const active = shown && running;

  // A stop made anywhere (the device panel's Stop included) ends with a last
  // snapshot, not running, sent to every window: shown at once in both modes.
  useEvent<{ running?: boolean }>(
    "sim-tick",
    (snapshot) => {
      if (snapshot?.running === false) stopped();
    },
    running,
  );

  useEvent<ServerLogEntry>(
    "server-log",
    (entry) => latest.current.log.appendBatched(serverLogDirection(entry.service), entry.message),
    active,
  );

  useEffect(() => {
    if (!active) return undefined;
    const run = runs.current;
    // A tick while the last read is still out is skipped, so a slow adapter
    // does not collect a queue of reads.
    let reading = false;
    const timer = setInterval(() => {
      if (reading) return;
      reading = true;
      invoke<AdapterRow[]>("server_read_tags")
        .then(
          (result) => {
            if (run === runs.current) setRows(Array.isArray(result) ? result : []);
          },
          (e) => {
            // Stopped elsewhere (the device panel): show it as stopped here too.
            if (run === runs.current && rejectionText(e) === SERVER_NOT_RUNNING) stopped();
          },
        )
        .finally(() => {
          reading = false;
        });
    }, refresh);
    return () => clearInterval(timer);
  }, [active, refresh, stopped]);

  return { running, starting, port, refresh, template, rows, served, setPort, setRefresh, setTemplate, start, stop };
}
