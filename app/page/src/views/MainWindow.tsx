import { useMemo, useState } from "react";
import { CommunicationLog } from "../components/CommunicationLog";
import { StatusBar } from "../components/StatusBar";
import { TopBar } from "../components/TopBar";
import { TrendChart } from "../components/TrendChart";
import { UpdateBanner } from "../components/UpdateBanner";
import { useAdapter } from "../hooks/useAdapter";
import { useCommLog } from "../hooks/useCommLog";
import { useTrend } from "../hooks/useTrend";
import { AdapterTable } from "./main/AdapterTable";
import { CompactLayout } from "./main/CompactLayout";
import { LowerPane } from "./main/LowerPane";
import { MainDialogs } from "./main/MainDialogs";
import { ModeSidebar, type Mode } from "./main/ModeSidebar";
import { ObjectsView } from "./main/ObjectsView";
import { ScannerTable } from "./main/ScannerTable";
import { useCompact } from "./main/useCompact";
import { useDialogs } from "./main/useDialogs";
import { usePaneDrag } from "./main/usePaneDrag";
import { useScannerMode } from "./main/useScannerMode";
import { useStoredModels } from "./main/useStoredModels";
import { useViewChoices } from "./main/useViewChoices";
import { useWriteFlow } from "./main/useWriteFlow";
import { WideLayout } from "./main/WideLayout";

export function MainWindow() {
  const commLog = useCommLog();
  const { appendLog } = commLog;
  const [mode, setMode] = useState<Mode>("scanner");
  const scanner = useScannerMode(appendLog);
  const { session, tags } = scanner;
  const adapter = useAdapter(mode === "adapter", commLog);
  const models = useStoredModels(appendLog);
  const dialogs = useDialogs();
  const view = useViewChoices();
  const drag = usePaneDrag();
  const compact = useCompact();
  const write = useWriteFlow({ mode, simRunning: adapter.running, scannerConnected: session.connected, tags }, appendLog);
  const trend = useTrend(session.connected, tags, session.values, session.pollCount);

  const connected = mode === "scanner" ? session.connected : adapter.running;
  const { hex } = view;
  const { openWrite } = write;

  // The adapter table, the log and the trend are kept as elements while their
  // inputs stand, so a poll or a refresh redraws only what it changed.
  const adapterTable = useMemo(
    () => <AdapterTable running={adapter.running} rows={adapter.rows} hex={hex} onRowClick={openWrite} />,
    [adapter.running, adapter.rows, hex, openWrite],
  );
  const table =
    mode === "scanner" ? (
      <ScannerTable connected={session.connected} values={session.values} tags={tags} hex={hex} trend={trend} onRowClick={openWrite} />
    ) : (
      adapterTable
    );
  const communicationLog = useMemo(
    () => <CommunicationLog entries={commLog.entries} onClear={commLog.clear} onExport={(name) => appendLog("info", `Log exported to ${name}`)} />,
    [commLog.entries, commLog.clear, appendLog],
  );
  const theme = document.documentElement.getAttribute("data-theme") ?? "dark";
  const trendChart = useMemo(
    () => <TrendChart series={trend.list} onRemove={trend.remove} windowSec={trend.windowSec} onWindowChange={trend.setWindowSec} theme={theme} />,
    [trend.list, trend.remove, trend.windowSec, trend.setWindowSec, theme],
  );
  const sidebar = (
    <ModeSidebar mode={mode} onMode={setMode} scanner={scanner} adapter={adapter} edsLoaded={models.edsModel !== null} onTool={dialogs.openDialog} />
  );

  const objectsOffered = mode === "scanner" && session.connected;
  const body = compact ? (
    <CompactLayout
      tab={view.compactTab}
      onTab={view.setCompactTab}
      sidebar={sidebar}
      table={table}
      log={communicationLog}
      adapterRunning={mode === "adapter" && adapter.running}
    />
  ) : (
    <WideLayout
      sidebar={sidebar}
      table={table}
      objects={<ObjectsView eds={models.edsIndex} onLog={appendLog} />}
      lower={<LowerPane pane={view.lowerPane} onPane={view.setLowerPane} log={communicationLog} trend={trendChart} trendCount={trend.series.size} />}
      drag={drag}
      objectsShown={objectsOffered ? view.mainView === "objects" : null}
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
        onInfo={() => dialogs.openDialog("about")}
      />
      {body}
      <StatusBar connected={connected} latency={session.latency} pollCount={session.pollCount} error={session.error} />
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
