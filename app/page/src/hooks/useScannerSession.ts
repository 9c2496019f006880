import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { CipTag, CipValue, ScannerConfig } from "../lib/types";
import { useEvent } from "../lib/useEvent";

// The native word that the device ended the session, with the reason.
export const SESSION_LOST_EVENT = "enip://session-lost";

export function lostText(reason: string): string {
  return `Connection lost: ${reason}`;
}

// Reads that fail while the session stays open: `since` is when the device last
// answered (its last read, or the connect); `silent` when the last read got no
// answer at all, not even for its first tag.
export interface ReadFailure {
  since: number;
  silent: boolean;
}

export const SILENT_TEXT = "Timeout: No reply from the device";

// A read that timed out on its first tag was answered for none: the failure is
// the device's, not that tag's. Gives the device's text then, else null.
export function silentText(rejection: string, tags: readonly CipTag[]): string | null {
  if (tags.length === 0) return null;
  const first = `Timeout: Read timeout for tag '${tags[0].name}'`;
  if (!rejection.startsWith(first)) return null;
  // What may follow the tag is the native side's note of frames that came meanwhile.
  const note = rejection.slice(first.length);
  return note === "" || note.startsWith("; ") ? SILENT_TEXT + note : null;
}

// The scanner connection as the page sees it, and the polling of the tag list.
export interface ScannerSession {
  connected: boolean;
  loading: boolean;
  values: CipValue[];
  error: string | null;
  pollCount: number;
  latency: number;
  // "Connection lost: …" once the device has ended the session, until the next connect.
  lost: string | null;
  // `values` are the last ones read before the session was lost.
  stale: boolean;
  // Set while reads fail on the open session: `values` are then old too.
  failing: ReadFailure | null;
  // True when this attempt opened the session.
  connect: (config: ScannerConfig) => Promise<boolean>;
  cancel: () => void;
  disconnect: () => Promise<void>;
  readTags: (tags: CipTag[]) => Promise<CipValue[]>;
  startPolling: (tags: CipTag[], rateMs: number) => void;
  stopPolling: () => void;
  // A poll timer runs now.
  isPolling: () => boolean;
  // Stops polling and forgets the values read, for a session with another device.
  clearReads: () => void;
}

// The bridge rejects with the native text; anything else is turned into text here.
export function rejectionText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The longest period a browser timer holds (2^31-1 ms); a longer one fires at once.
export const MAX_TIMER_MS = 2_147_483_647;

interface Attempt {
  cancelled: boolean;
}

export function useScannerSession(): ScannerSession {
  const [connected, setConnected] = useState(false);
  const [loading, setLoading] = useState(false);
  const [values, setValues] = useState<CipValue[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [pollCount, setPollCount] = useState(0);
  const [latency, setLatency] = useState(0);
  const [lost, setLost] = useState<string | null>(null);
  const [stale, setStale] = useState(false);
  const [failing, setFailing] = useState<ReadFailure | null>(null);
  // When the device last answered: the connect, then each read.
  const lastAnswer = useRef(0);
  // The page holds the session as open, as of the last change, not the last render.
  const live = useRef(false);

  const attempt = useRef<Attempt | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  // Reads answered after a disconnect, or for a replaced poll list, are dropped:
  // their values belong to a session or a list that is no longer shown.
  const sessionEpoch = useRef(0);
  const pollGeneration = useRef(0);
  const pollsInFlight = useRef(0);

  const read = useCallback(async (tags: CipTag[], current: () => boolean): Promise<CipValue[]> => {
    const started = performance.now();
    try {
      const result = await invoke<CipValue[]>("read_tags", { tags });
      if (!current()) return [];
      const list = Array.isArray(result) ? result : [];
      setValues(list);
      setLatency(Math.round(performance.now() - started));
      setPollCount((n) => n + 1);
      setError(null);
      setFailing(null);
      lastAnswer.current = Date.now();
      return list;
    } catch (e) {
      if (!current()) return [];
      const text = rejectionText(e);
      const silent = silentText(text, tags);
      setError(silent ?? text);
      const since = lastAnswer.current;
      setFailing((f) => (f?.since === since && f.silent === (silent !== null) ? f : { since, silent: silent !== null }));
      return [];
    }
  }, []);

  const readTags = useCallback(
    (tags: CipTag[]) => {
      const epoch = sessionEpoch.current;
      return read(tags, () => epoch === sessionEpoch.current);
    },
    [read],
  );

  const stopPolling = useCallback(() => {
    pollGeneration.current++;
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const startPolling = useCallback(
    (tags: CipTag[], rateMs: number) => {
      stopPolling();
      // A browse answered after its session was lost polls nothing.
      if (!live.current) return;
      const generation = pollGeneration.current;
      const epoch = sessionEpoch.current;
      const current = () => generation === pollGeneration.current && epoch === sessionEpoch.current;
      const poll = () => {
        pollsInFlight.current++;
        void read(tags, current).finally(() => pollsInFlight.current--);
      };
      // A tick while a read is still out is skipped: a silent device must not
      // collect a queue of reads that disconnect would then wait behind.
      timer.current = setInterval(
        () => {
          if (pollsInFlight.current === 0) poll();
        },
        Math.min(rateMs, MAX_TIMER_MS),
      );
      poll();
    },
    [read, stopPolling],
  );

  const isPolling = useCallback(() => timer.current !== null, []);

  const clearReads = useCallback(() => {
    stopPolling();
    sessionEpoch.current++;
    setValues([]);
    setPollCount(0);
    setStale(false);
    setFailing(null);
  }, [stopPolling]);

  const connect = useCallback(async (config: ScannerConfig) => {
    // A newer attempt supersedes an older one as cancel does.
    if (attempt.current) attempt.current.cancelled = true;
    const mine: Attempt = { cancelled: false };
    attempt.current = mine;
    setLoading(true);
    setError(null);
    setLost(null);
    try {
      await invoke("connect", { config });
      if (mine.cancelled) return false;
      // What was read before belongs to no open session: a lost one, or none.
      if (!live.current) clearReads();
      live.current = true;
      // The device answered the connect; values kept from before stay marked
      // until a read answers.
      const answered = Date.now();
      lastAnswer.current = answered;
      setFailing((f) => f && { ...f, since: answered });
      setConnected(true);
      return true;
    } catch (e) {
      if (!mine.cancelled) {
        setError(rejectionText(e));
        live.current = false;
        setConnected(false);
      }
      return false;
    } finally {
      if (!mine.cancelled) setLoading(false);
    }
  }, [clearReads]);

  const cancel = useCallback(() => {
    if (attempt.current) attempt.current.cancelled = true;
    setLoading(false);
    live.current = false;
    setConnected(false);
    setError(null);
  }, []);

  const disconnect = useCallback(async () => {
    stopPolling();
    sessionEpoch.current++;
    try {
      await invoke("disconnect");
    } catch {
      // The page resets its state whatever the native side answers.
    }
    live.current = false;
    setConnected(false);
    setValues([]);
    setPollCount(0);
    setLoading(false);
    setStale(false);
    setFailing(null);
  }, [stopPolling]);

  // The device ended the session: nothing more is read from it, and what was
  // read stays on screen marked as old. A connect under way goes on.
  const sessionLost = useCallback(
    (payload: { reason?: unknown } | null) => {
      if (!live.current) return;
      live.current = false;
      stopPolling();
      sessionEpoch.current++;
      const text = lostText(typeof payload?.reason === "string" ? payload.reason : "the device ended the session");
      setConnected(false);
      setStale(true);
      setFailing(null);
      setLost(text);
      setError(text);
    },
    [stopPolling],
  );
  useEvent(SESSION_LOST_EVENT, sessionLost);

  useEffect(() => stopPolling, [stopPolling]);

  return useMemo(
    () => ({
      connected,
      loading,
      values,
      error,
      pollCount,
      latency,
      lost,
      stale,
      failing,
      connect,
      cancel,
      disconnect,
      readTags,
      startPolling,
      stopPolling,
      isPolling,
      clearReads,
    }),
    [
      connected,
      loading,
      values,
      error,
      pollCount,
      latency,
      lost,
      stale,
      failing,
      connect,
      cancel,
      disconnect,
      readTags,
      startPolling,
      stopPolling,
      isPolling,
      clearReads,
    ],
  );
}
