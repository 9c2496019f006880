import { useCallback, useMemo, useState } from "react";
import { CommunicationLog } from "../components/CommunicationLog";
import { StatusBar } from "../components/StatusBar";
import { TopBar } from "../components/TopBar";
import { TrendChart } from "../components/TrendChart";
import { UpdateBanner } from "../components/UpdateBanner";
import { useAdapter } from "../hooks/useAdapter";
import { useCommLog } from "../hooks/useCommLog";
import { usePageTheme } from "../hooks/usePageTheme";
import { useTrend } from "../hooks/useTrend";
import { AdapterTable } from "./main/AdapterTable";
import { CompactLayout } from "./main/CompactLayout";
import { LowerPane } from "./main/LowerPane";
import { MainDialogs } from "./main/MainDialogs";
import { ModeSidebar, type Mode } from "./main/ModeSidebar";
import { ObjectsView } from "./main/ObjectsView";
import { ScannerTable } from "./main/ScannerTable";
import { useColumnWidths } from "./main/useColumnWidths";
import { useCompact } from "./main/useCompact";
import { useDialogs } from "./main/useDialogs";
import { usePaneDrag } from "./main/usePaneDrag";
import { useScannerMode } from "./main/useScannerMode";
import { useStoredModels } from "./main/useStoredModels";
import { useEndUnseenWork } from "./main/useUnseenWork";
import { useViewChoices } from "./main/useViewChoices";
import { useWriteFlow } from "./main/useWriteFlow";
import { WideLayout } from "./main/WideLayout";

const adapterState = (a: { running: boolean; port: number }) => (a.running ? `Simulator running on port ${a.port}` : "Simulator stopped");

export function MainWindow() {
  const commLog = useCommLog();
  const { appendLog } = commLog;
  const [mode, setMode] = useState<Mode>("scanner");
  const scanner = useScannerMode(appendLog);
  const { session, tags } = scanner;
  const adapter = useAdapter(mode === "adapter", commLog);
  useEndUnseenWork({ scanner: session.connected || session.loading, simulator: adapter.running || adapter.starting }, appendLog);
  const models = useStoredModels(appendLog);
  const dialogs = useDialogs();
  const view = useViewChoices();
  const drag = usePaneDrag();
  const compact = useCompact();
  const write = useWriteFlow({ mode, simRunning: adapter.running, scannerConnected: session.connected, tags }, appendLog);
  const trend = useTrend(session.connected, tags, session.values, session.pollCount, scanner.device);
  const columns = useColumnWidths();

  const connected = mode === "scanner" ? session.connected : adapter.running;
  const { hex } = view;
  const { openWrite } = write;

  // The adapter table, the log and the trend are kept as elements while their
  // inputs stand, so a poll or a refresh redraws only what it changed.
  const adapterTable = useMemo(
    () => <AdapterTable running={adapter.running} rows={adapter.rows} hex={hex} onRowClick={openWrite} widths={columns.adapter} />,
    [adapter.running, adapter.rows, hex, openWrite, columns.adapter],
  );
  const table =
    mode === "scanner" ? (
      <ScannerTable
        connected={session.connected}
        stale={session.stale}
        failing={session.failing !== null}
        values={session.values}
        tags={tags}
        browse={scanner.browse}
        hex={hex}
        trend={trend}
        onRowClick={openWrite}
        widths={columns.tag}
        compact={compact}
      />
    ) : (
      adapterTable
    );
  const communicationLog = useMemo(
    () => (
      <CommunicationLog
        entries={commLog.entries}
        onClear={commLog.clear}
        onExport={(name) => appendLog("info", `Log exported to ${name}`)}
        onExportFailed={(reason) => appendLog("error", `Log export failed: ${reason}`)}
      />
    ),
    [commLog.entries, commLog.clear, appendLog],
  );
  const theme = usePageTheme();
  const trendChart = useMemo(
    () => (
      <TrendChart
        series={trend.list}
        hasData={trend.hasData}
        onRemove={trend.remove}
        windowSec={trend.windowSec}
        onWindowChange={trend.setWindowSec}
        theme={theme}
      />
    ),
    [trend.list, trend.hasData, trend.remove, trend.windowSec, trend.setWindowSec, theme],
  );
  const { showRow } = columns;
  const { showTable } = view;
  const showTag = useCallback(
    (name: string) => {
      showTable();
      showRow("tag", name);
    },
    [showTable, showRow],
  );
  const sidebar = (
    <ModeSidebar
      mode={mode}
      onMode={setMode}
      scanner={scanner}
      adapter={adapter}
      edsLoaded={models.edsModel !== null}
      onTool={dialogs.openDialog}
      onShowTag={showTag}
    />
  );

  const objectsOffered = mode === "scanner" && session.connected;
  const objectsShown = objectsOffered ? view.mainView === "objects" : null;
  const objects = <ObjectsView eds={models.edsIndex} onLog={appendLog} />;
  const body = compact ? (
    <CompactLayout
      tab={view.compactTab}
      onTab={view.setCompactTab}
      sidebar={sidebar}
      table={table}
      objects={objects}
      log={communicationLog}
      trend={trendChart}
      trendCount={trend.series.size}
      mode={mode}
      adapterRunning={mode === "adapter" && adapter.running}
      objectsShown={objectsShown}
      onObjects={view.toggleObjects}
      hex={hex}
      onHex={view.toggleHex}
    />
  ) : (
    <WideLayout
      sidebar={sidebar}
      table={table}
      objects={objects}
      lower={<LowerPane pane={view.lowerPane} onPane={view.setLowerPane} log={communicationLog} trend={trendChart} trendCount={trend.series.size} />}
      drag={drag}
      objectsShown={objectsShown}
      onObjects={view.toggleObjects}
      hex={hex}
      onHex={view.toggleHex}
    />
  );

  return (
    <div
      data-view="main"
      style={{
        display: "flex",
        flexDirection: "column",
        height: "100%",
        cursor: drag.dragging === "left" ? "col-resize" : drag.dragging === "table" ? "row-resize" : undefined,
        userSelect: drag.dragging ? "none" : undefined,
      }}
    >
      <UpdateBanner />
      <TopBar
        title="Tarnwick"
        connected={connected}
        onDisconnect={mode === "scanner" ? scanner.disconnect : () => void adapter.stop()}
        disconnectLabel={mode === "scanner" ? "Disconnect" : "Stop Simulator"}
        onInfo={() => dialogs.openDialog("about")}
      />
      {body}
      <StatusBar
        connected={connected}
        latency={session.latency}
        pollCount={session.pollCount}
        error={session.error}
        readFailure={session.failing}
        state={mode === "adapter" ? adapterState(adapter) : undefined}
      />
      <MainDialogs
        write={write}
        open={dialogs.open}
        onClose={dialogs.closeDialog}
        onConnect={scanner.connectPicked}
        models={models}
        onLog={appendLog}
      />
    </div>
  );
}
