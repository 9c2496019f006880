// The scanner side of the main window: the session, the browsed tags, the poll
// period and the connect, disconnect and browse handlers.
import { useCallback, useEffect, useRef, useState } from "react";
import type { FieldValues } from "../../components/ConnectionForm";
import { MAX_TIMER_MS, rejectionText, useScannerSession } from "../../hooks/useScannerSession";
import { failureLine } from "../../lib/format";
import type { AppendLog, CipTag } from "../../lib/types";
import { browseTags, skippedLine } from "./browseTags";
import { CONNECTION_FIELDS } from "./connectionFields";

// Where the session's browse stands: what the table and the sidebar say while
// the tag list is empty.
export type BrowseState = { kind: "running" } | { kind: "ended"; found: number } | { kind: "failed"; text: string };

export const browseFailedText = (rejection: string) => failureLine("Browse failed: ", rejection);

export function useScannerMode(appendLog: AppendLog) {
  const session = useScannerSession();
  const [tags, setTags] = useState<CipTag[]>([]);
  const [pollRate, setPollRate] = useState(1000);
  // The connection form is remounted by layout and tab switches; it starts from these.
  const [connectionFields, setConnectionFields] = useState(CONNECTION_FIELDS);
  // The form shows the address of a device picked in the discovery dialog.
  const [formKey, setFormKey] = useState(0);
  // host:port of the last session opened.
  const [device, setDevice] = useState<string | null>(null);
  const deviceRef = useRef<string | null>(null);
  const [browse, setBrowse] = useState<BrowseState>({ kind: "running" });

  // Handlers run after awaits; they read the state of now, not of their render.
  const latest = useRef({ session, tags, pollRate });
  latest.current = { session, tags, pollRate };
  // Bumped by every connect and disconnect: a browse answered for an earlier
  // session is dropped, and each session gets a browse of its own.
  const sessions = useRef(0);
  const browsingFor = useRef<number | null>(null);

  useEffect(() => {
    if (session.error) appendLog("error", session.error);
  }, [session.error, appendLog]);
  // A session the device ended: a browse still out for it is dropped.
  useEffect(() => {
    if (session.lost) sessions.current++;
  }, [session.lost]);

  const keepConnectionValues = useCallback((values: FieldValues) => {
    setConnectionFields(CONNECTION_FIELDS.map((f) => ({ ...f, default: values[f.name] ?? f.default })));
  }, []);

  const failed = useCallback(
    (e: unknown) => {
      const text = browseFailedText(rejectionText(e));
      setBrowse({ kind: "failed", text });
      appendLog("error", text);
    },
    [appendLog],
  );

  // One browse for the session of now: its answer, or null when it failed (shown
  // already) or was answered for an earlier session.
  const browseOnce = useCallback(async () => {
    const epoch = sessions.current;
    appendLog("info", "Browsing tags…");
    setBrowse({ kind: "running" });
    try {
      const answer = await browseTags();
      if (epoch !== sessions.current) return null;
      setBrowse({ kind: "ended", found: answer.tags.length });
      return answer;
    } catch (e) {
      if (epoch === sessions.current) failed(e);
      return null;
    }
  }, [appendLog, failed]);

  const autoBrowse = useCallback(async () => {
    const epoch = sessions.current;
    if (browsingFor.current === epoch) return;
    browsingFor.current = epoch;
    try {
      const answer = await browseOnce();
      if (!answer) return;
      const { tags: list, skipped } = answer;
      const skippedText = skippedLine(skipped);
      if (list.length > 0) {
        const rate = latest.current.pollRate;
        setTags(list);
        latest.current.session.startPolling(list, rate);
        appendLog("info", `Browsed ${list.length} tags from PLC`);
        if (skippedText) appendLog("info", skippedText);
        appendLog("info", `Polling ${list.length} tags every ${rate}ms`);
      } else {
        appendLog("info", "No tags found via Symbol class. Device may not be a Logix PLC — try the CIP Object Browser.");
        if (skippedText) appendLog("info", skippedText);
      }
    } finally {
      if (browsingFor.current === epoch) browsingFor.current = null;
    }
  }, [appendLog, browseOnce]);

  const manualBrowse = useCallback(async () => {
    const answer = await browseOnce();
    if (!answer) return;
    const { tags: list, skipped } = answer;
    setTags(list);
    latest.current.session.startPolling(list, latest.current.pollRate);
    appendLog("info", `Found ${list.length} tags`);
    const skippedText = skippedLine(skipped);
    if (skippedText) appendLog("info", skippedText);
    if (list.length === 0) void autoBrowse();
  }, [appendLog, autoBrowse, browseOnce]);

  const connectTo = useCallback(
    async (host: string, port: number) => {
      appendLog("info", `Connecting to ${host}:${port}…`);
      const target = `${host}:${port}`;
      const s = latest.current.session;
      // Only a new session with the device whose tags are being polled goes on
      // with them; any other starts from no tags and browses its device, and
      // nothing is read meanwhile, so no device is asked for another's tags.
      const polled = deviceRef.current === target && s.isPolling();
      if (!polled) s.stopPolling();
      if (await s.connect({ host, port })) {
        sessions.current++;
        const goesOn = polled && s.isPolling();
        deviceRef.current = target;
        setDevice(target);
        appendLog("rx", "Connected");
        if (!goesOn) {
          s.clearReads();
          latest.current.tags = [];
          setTags([]);
        }
        if (latest.current.tags.length === 0) void autoBrowse();
      }
    },
    [appendLog, autoBrowse],
  );

  const disconnect = useCallback(() => {
    sessions.current++;
    void latest.current.session.disconnect();
    latest.current.session.stopPolling();
    setTags([]);
    appendLog("info", "Disconnected");
  }, [appendLog]);

  const cancelConnect = useCallback(() => {
    latest.current.session.cancel();
    appendLog("info", "Connection cancelled");
  }, [appendLog]);

  const changePollRate = useCallback(
    (typed: number) => {
      // Browser timers hold at most 2^31-1 ms; a longer period would fire at once.
      const rate = Math.min(typed, MAX_TIMER_MS);
      if (rate === latest.current.pollRate) return;
      latest.current.pollRate = rate;
      setPollRate(rate);
      const { session: s, tags: list } = latest.current;
      if (!s.connected) return;
      if (list.length > 0) {
        s.startPolling(list, rate);
        appendLog("info", `Poll rate set to ${rate}ms`);
      } else {
        void autoBrowse();
      }
    },
    [appendLog, autoBrowse],
  );

  // Stable, so the sidebar skips the redraw of every poll.
  const submitConnect = useCallback((v: FieldValues) => void connectTo(String(v.host), Number(v.port)), [connectTo]);
  const browseNow = useCallback(() => void manualBrowse(), [manualBrowse]);
  // A device picked in the discovery dialog: the form shows it and it is connected.
  const connectPicked = useCallback(
    (host: string, port: number) => {
      keepConnectionValues({ host, port });
      setFormKey((k) => k + 1);
      void connectTo(host, port);
    },
    [keepConnectionValues, connectTo],
  );

  return {
    session,
    device,
    browse,
    tags,
    pollRate,
    connectionFields,
    formKey,
    keepConnectionValues,
    submitConnect,
    connectPicked,
    disconnect,
    cancelConnect,
    changePollRate,
    browseNow,
  };
}

export type ScannerMode = ReturnType<typeof useScannerMode>;
