import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { invoke } from "../bridge";
import { AboutDialog } from "../components/AboutDialog";
import { CommunicationLog } from "../components/CommunicationLog";
import { DataTable, TextCell } from "../components/DataTable";
import type { FieldValues } from "../components/ConnectionForm";
import { StatusBar } from "../components/StatusBar";
import { TopBar } from "../components/TopBar";
import { UpdateBanner } from "../components/UpdateBanner";
import { WriteValueDialog } from "../components/WriteValueDialog";
import { CipObjectBrowser } from "../components/CipObjectBrowser";
import { EdsImportDialog } from "../components/EdsImportDialog";
import { ObjectsView } from "./main/ObjectsView";
import { useStoredModels } from "./main/useStoredModels";
import { smallToggle } from "../components/styles";
import { MAX_TIMER_MS, rejectionText, useScannerSession } from "../hooks/useScannerSession";
import { useAdapter } from "../hooks/useAdapter";
import { useCommLog } from "../hooks/useCommLog";
import { TrendChart } from "../components/TrendChart";
import { useTrend } from "../hooks/useTrend";
import type { CipTag } from "../lib/types";
import { buildCipValue, editorTypeFor, writeTypeOptions } from "../lib/values";
import { DragHandle, SegmentedControl } from "./main/parts";
import { CompactTabs, type CompactTab } from "./main/CompactTabs";
import { TrendToggle } from "./main/TrendToggle";
import { AdapterSidebar } from "./main/AdapterSidebar";
import { AdapterTable } from "./main/AdapterTable";
import { writeCommandFor } from "./main/writeCommand";
import { browseTags, skippedLine } from "./main/browseTags";
import { LOWER_PANE_MIN, TABLE_MIN, useTableSplit } from "./main/useTableSplit";
import { CONNECTION_FIELDS, ScannerSidebar, type ToolDialog } from "./main/ScannerSidebar";
import { ScannerToolDialogs } from "./main/ScannerToolDialogs";
import {
  NOT_CONNECTED_TEXT,
  NO_TAGS_TEXT,
  SCANNER_COLUMNS,
  scannerRows,
  writeTargetFor,
  type TagRow,
  type WriteTarget,
} from "./main/scannerRows";

type Mode = "scanner" | "adapter";
type Drag = { kind: "left" | "table"; start: number; size: number } | null;

export const COMPACT_BELOW_PX = 768;
export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 400;
export { TABLE_MIN };

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

function useCompact(): boolean {
  const [compact, setCompact] = useState(() => window.innerWidth < COMPACT_BELOW_PX);
  useEffect(() => {
    const onResize = () => setCompact(window.innerWidth < COMPACT_BELOW_PX);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return compact;
}

export function MainWindow() {
  const session = useScannerSession();
  const compact = useCompact();
  const [mode, setMode] = useState<Mode>("scanner");
  const [compactTab, setCompactTab] = useState<CompactTab>("connect");
  const [sidebarWidth, setSidebarWidth] = useState(260);
  const split = useTableSplit(300);
  const tableHeight = split.height;
  const [drag, setDrag] = useState<Drag>(null);
  // The connection form is remounted by layout and tab switches; it starts from these.
  const [connectionFields, setConnectionFields] = useState(CONNECTION_FIELDS);
  const keepConnectionValues = useCallback((values: FieldValues) => {
    setConnectionFields(CONNECTION_FIELDS.map((f) => ({ ...f, default: values[f.name] ?? f.default })));
  }, []);
  // The form shows the address of a device picked in the discovery dialog.
  const [formKey, setFormKey] = useState(0);
  const [tags, setTags] = useState<CipTag[]>([]);
  const [pollRate, setPollRate] = useState(1000);
  const commLog = useCommLog();
  const { appendLog } = commLog;
  const [hex, setHex] = useState(false);
  const [mainView, setMainView] = useState<"table" | "objects">("table");
  const [lowerPane, setLowerPane] = useState<"log" | "trend">("log");
  const [writeTarget, setWriteTarget] = useState<WriteTarget | null>(null);
  // Open flags of the tool dialogs and the about box; each dialog reads its own
  // flag here as it lands.
  const [openDialogs, setOpenDialogs] = useState<ReadonlySet<ToolDialog | "about">>(() => new Set());
  const adapter = useAdapter(mode === "adapter", commLog);
  const simRunning = adapter.running;

  // Handlers run after awaits; they read the state of now, not of their render.
  const latest = useRef({ session, tags, pollRate, mode, simRunning });
  latest.current = { session, tags, pollRate, mode, simRunning };
  // Bumped by every connect and disconnect: a browse answered for an earlier
  // session is dropped, and each session gets a browse of its own.
  const sessions = useRef(0);
  const browsingFor = useRef<number | null>(null);
  const [writing, setWriting] = useState(false);

  const { edsModel, edsIndex, edsImported, edsRemoved } = useStoredModels(appendLog);

  useEffect(() => {
    if (session.error) appendLog("error", session.error);
  }, [session.error, appendLog]);

  const autoBrowse = useCallback(async () => {
    const epoch = sessions.current;
    if (browsingFor.current === epoch) return;
    browsingFor.current = epoch;
    appendLog("info", "Browsing tags…");
    try {
      const { tags: list, skipped } = await browseTags();
      if (epoch !== sessions.current) return;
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
    } catch (e) {
      if (epoch === sessions.current) appendLog("error", `Browse failed: ${rejectionText(e)}`);
    } finally {
      if (browsingFor.current === epoch) browsingFor.current = null;
    }
  }, [appendLog]);

  const manualBrowse = useCallback(async () => {
    const epoch = sessions.current;
    appendLog("info", "Browsing tags…");
    try {
      const { tags: list, skipped } = await browseTags();
      if (epoch !== sessions.current) return;
      setTags(list);
      latest.current.session.startPolling(list, latest.current.pollRate);
      appendLog("info", `Found ${list.length} tags`);
      const skippedText = skippedLine(skipped);
      if (skippedText) appendLog("info", skippedText);
      if (list.length === 0) void autoBrowse();
    } catch (e) {
      if (epoch === sessions.current) appendLog("error", `Browse failed: ${rejectionText(e)}`);
    }
  }, [appendLog, autoBrowse]);

  const connectTo = useCallback(
    async (host: string, port: number) => {
      appendLog("info", `Connecting to ${host}:${port}…`);
      if (await latest.current.session.connect({ host, port })) {
        sessions.current++;
        appendLog("rx", "Connected");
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

  const submitWrite = useCallback(
    async (text: string, type: string) => {
      const target = writeTarget;
      if (!target || writing) return;
      const { mode: m, simRunning: running, session: s, tags: list } = latest.current;
      const write = writeCommandFor(
        { mode: m, simRunning: running, scannerConnected: s.connected, tags: list },
        target.name,
        buildCipValue(type, text),
      );
      const command = write ? invoke(write.cmd, write.args) : null;
      if (!command) {
        setWriteTarget(null);
        return;
      }
      setWriting(true);
      try {
        await command;
        appendLog("tx", `Write ${text} (${type}) to ${target.name}`);
      } catch (e) {
        appendLog("error", `Write failed: ${rejectionText(e)}`);
      } finally {
        setWriting(false);
        // A dialog opened for another row after this one was cancelled stays.
        setWriteTarget((t) => (t === target ? null : t));
      }
    },
    [writeTarget, writing, appendLog],
  );

  // Stable, so the sidebar skips the redraw of every poll.
  const submitConnect = useCallback((v: FieldValues) => void connectTo(String(v.host), Number(v.port)), [connectTo]);
  const browseNow = useCallback(() => void manualBrowse(), [manualBrowse]);

  const trend = useTrend(session.connected, tags, session.values, session.pollCount);

  const openDialog = useCallback((dialog: ToolDialog | "about") => {
    setOpenDialogs((old) => new Set(old).add(dialog));
  }, []);
  const closeDialog = useCallback((dialog: ToolDialog | "about") => {
    setOpenDialogs((old) => {
      const next = new Set(old);
      next.delete(dialog);
      return next;
    });
  }, []);

  // Dragging: moves anywhere in the window resize, releasing anywhere ends it.
  useEffect(() => {
    if (!drag) return undefined;
    const onMove = (e: MouseEvent) => {
      if (drag.kind === "left") setSidebarWidth(clamp(drag.size + e.clientX - drag.start, SIDEBAR_MIN, SIDEBAR_MAX));
      else split.resize(drag.size + e.clientY - drag.start);
    };
    const onUp = () => setDrag(null);
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [drag, split.resize]);

  const startDrag = (kind: "left" | "table") => (e: ReactMouseEvent) =>
    setDrag(kind === "left" ? { kind, start: e.clientX, size: sidebarWidth } : { kind, start: e.clientY, size: tableHeight });

  const connected = mode === "scanner" ? session.connected : simRunning;
  const rows = useMemo(() => scannerRows(session.connected, session.values, tags, hex), [session.connected, session.values, tags, hex]);
  // Stable while the trended names stand, so a poll redraws only the rows it changed.
  const openWrite = useCallback(
    (row: Pick<TagRow, "name" | "type" | "value">) => setWriteTarget(writeTargetFor(row.name, row.type, row.value)),
    [],
  );
  const trendedKey = JSON.stringify([...trend.series.keys()]);
  const trended = useMemo(() => new Set<string>(JSON.parse(trendedKey)), [trendedKey]);
  const { toggle: toggleTrend } = trend;
  const renderTagCell = useCallback(
    (key: string, row: TagRow) => {
      if (key !== "trend") return <TextCell value={row[key]} />;
      return <TrendToggle trended={trended.has(row.name)} onToggle={() => toggleTrend(row.name)} />;
    },
    [trended, toggleTrend],
  );

  const scannerTable = (
    <DataTable<TagRow>
      testId="tag-table"
      columns={SCANNER_COLUMNS}
      data={rows}
      emptyMessage={session.connected ? NO_TAGS_TEXT : NOT_CONNECTED_TEXT}
      onRowClick={openWrite}
      renderCell={renderTagCell}
    />
  );

  // The adapter table, the log and the trend are kept as elements while their
  // inputs stand, so a poll or a refresh redraws only what it changed.
  const adapterTable = useMemo(
    () => (
      <AdapterTable
        running={simRunning}
        rows={adapter.rows}
        hex={hex}
        onRowClick={openWrite}
      />
    ),
    [simRunning, adapter.rows, hex, openWrite],
  );
  const dataTable = mode === "scanner" ? scannerTable : adapterTable;

  const communicationLog = useMemo(
    () => <CommunicationLog entries={commLog.entries} onClear={commLog.clear} onExport={(name) => appendLog("info", `Log exported to ${name}`)} />,
    [commLog.entries, commLog.clear, appendLog],
  );
  const theme = document.documentElement.getAttribute("data-theme") ?? "dark";
  const trendChart = useMemo(
    () => (
      <TrendChart series={trend.list} onRemove={trend.remove} windowSec={trend.windowSec} onWindowChange={trend.setWindowSec} theme={theme} />
    ),
    [trend.list, trend.remove, trend.windowSec, trend.setWindowSec, theme],
  );

  const sidebar = (
    <>
      <SegmentedControl
        options={[
          { value: "scanner", label: "Scanner" },
          { value: "adapter", label: simRunning ? "Adapter ●" : "Adapter" },
        ]}
        value={mode}
        onChange={setMode}
      />
      {mode === "scanner" ? (
        <ScannerSidebar
          fields={connectionFields}
          onFieldsChange={keepConnectionValues}
          formKey={formKey}
          connected={session.connected}
          loading={session.loading}
          tags={tags}
          pollRate={pollRate}
          edsLoaded={edsModel !== null}
          onConnect={submitConnect}
          onDisconnect={disconnect}
          onCancel={cancelConnect}
          onPollRate={changePollRate}
          onBrowse={browseNow}
          onTool={openDialog}
        />
      ) : (
        <AdapterSidebar adapter={adapter} onOpenPanel={() => void invoke("open_device_panel").catch(() => {})} />
      )}
    </>
  );

  let body: ReactNode;
  if (compact) {
    body = (
      <>
        <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", overflow: "auto" }}>
          {compactTab === "connect" && <div style={{ display: "flex", flexDirection: "column", gap: 16, padding: 16 }}>{sidebar}</div>}
          {compactTab === "data" && <div style={{ flex: 1, minHeight: 0, display: "flex", padding: 8 }}>{dataTable}</div>}
          {compactTab === "log" && communicationLog}
        </div>
        <CompactTabs tab={compactTab} onTab={setCompactTab} adapterRunning={mode === "adapter" && simRunning} />
      </>
    );
  } else {
    const showObjects = mode === "scanner" && mainView === "objects" && session.connected;
    body = (
      <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
        <aside
          data-testid="sidebar"
          style={{
            width: sidebarWidth,
            flexShrink: 0,
            borderRight: "1px solid var(--border)",
            background: "var(--card)",
            padding: 16,
            overflowY: "auto",
            display: "flex",
            flexDirection: "column",
            gap: 16,
          }}
        >
          {sidebar}
        </aside>
        <DragHandle direction="column" testId="sidebar-handle" active={drag?.kind === "left"} onStart={startDrag("left")} />
        <main style={{ flex: 1, minWidth: 0, minHeight: 0, overflow: "hidden", display: "flex", flexDirection: "column", padding: 8 }}>
          <div style={{ display: "flex", gap: 6, marginBottom: 8, flexShrink: 0 }}>
            {mode === "scanner" && session.connected && (
              <button
                type="button"
                aria-pressed={mainView === "objects"}
                data-testid="toggle-objects"
                onClick={() => setMainView((v) => (v === "objects" ? "table" : "objects"))}
                style={smallToggle(mainView === "objects")}
              >
                Objects
              </button>
            )}
            <button type="button" aria-pressed={hex} data-testid="toggle-hex" onClick={() => setHex((h) => !h)} style={smallToggle(hex)}>
              HEX
            </button>
          </div>
          {showObjects ? (
            <ObjectsView eds={edsIndex} onLog={appendLog} />
          ) : (
            <>
              {/* It gives way before the log pane does when the window is lower than both. */}
              <div ref={split.tableBox} style={{ height: tableHeight, minHeight: TABLE_MIN, flexShrink: 1, display: "flex", overflow: "auto" }}>
                {dataTable}
              </div>
              <DragHandle direction="row" testId="table-handle" active={drag?.kind === "table"} onStart={startDrag("table")} />
            </>
          )}
          <div ref={split.lowerPane} style={{ flex: "1 1 0", minHeight: LOWER_PANE_MIN, display: "flex", flexDirection: "column" }}>
            <div style={{ display: "flex", gap: 6, padding: "6px 0", flexShrink: 0 }}>
              <button
                type="button"
                aria-pressed={lowerPane === "log"}
                data-testid="pane-log"
                onClick={() => setLowerPane("log")}
                style={smallToggle(lowerPane === "log", "2px 10px")}
              >
                Log
              </button>
              <button
                type="button"
                aria-pressed={lowerPane === "trend"}
                data-testid="pane-trend"
                onClick={() => setLowerPane("trend")}
                style={smallToggle(lowerPane === "trend", "2px 10px")}
              >
                {trend.series.size > 0 ? `Trend (${trend.series.size})` : "Trend"}
              </button>
            </div>
            <div style={{ flex: 1, minHeight: 0 }}>
              {lowerPane === "log" ? (
                communicationLog
              ) : (
                <div data-testid="trend-pane" style={{ height: "100%" }}>
                  {trendChart}
                </div>
              )}
            </div>
          </div>
        </main>
      </div>
    );
  }

  return (
    <div
      data-view="main"
      style={{
        display: "flex",
        flexDirection: "column",
        height: "100%",
        cursor: drag?.kind === "left" ? "col-resize" : drag?.kind === "table" ? "row-resize" : undefined,
        userSelect: drag ? "none" : undefined,
      }}
    >
      <UpdateBanner />
      <TopBar
        title="Tarnwick"
        connected={connected}
        onDisconnect={mode === "scanner" ? disconnect : () => void adapter.stop()}
        onInfo={() => openDialog("about")}
      />
      {body}
      <StatusBar connected={connected} latency={session.latency} pollCount={session.pollCount} error={session.error} />
      {writeTarget && (
        <WriteValueDialog
          address={writeTarget.name}
          currentValue={writeTarget.currentValue}
          currentDataType={editorTypeFor(writeTarget.type)}
          types={writeTypeOptions}
          busy={writing}
          onSubmit={(text, type) => void submitWrite(text, type)}
          onCancel={() => setWriteTarget(null)}
        />
      )}
      <ScannerToolDialogs
        open={openDialogs}
        onClose={closeDialog}
        onConnect={(host, port) => {
          keepConnectionValues({ host, port });
          setFormKey((k) => k + 1);
          void connectTo(host, port);
        }}
        onLog={appendLog}
      />
      {openDialogs.has("cipObject") && <CipObjectBrowser eds={edsIndex} onLog={appendLog} onClose={() => closeDialog("cipObject")} />}
      {openDialogs.has("eds") && (
        <EdsImportDialog eds={edsModel} onImport={edsImported} onClear={edsRemoved} onClose={() => closeDialog("eds")} />
      )}
      {openDialogs.has("about") && <AboutDialog onClose={() => closeDialog("about")} />}
    </div>
  );
}
