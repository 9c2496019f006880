// The narrow layout: the sidebar, the table (or the Objects view), the log and
// the trend one at a time, by tabs.
import type { ReactNode } from "react";
import { CompactTabs, type CompactTab } from "./CompactTabs";
import { TableToolbar } from "./TableToolbar";

interface CompactLayoutProps {
  tab: CompactTab;
  onTab: (tab: CompactTab) => void;
  sidebar: ReactNode;
  table: ReactNode;
  objects: ReactNode;
  log: ReactNode;
  trend: ReactNode;
  trendCount: number;
  mode: "scanner" | "adapter";
  adapterRunning: boolean;
  // null: the Objects toggle is not offered.
  objectsShown: boolean | null;
  onObjects: () => void;
  hex: boolean;
  onHex: () => void;
}

export function CompactLayout(props: CompactLayoutProps) {
  const { tab, sidebar, table, objects, log, trend, objectsShown } = props;
  return (
    <>
      <main style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", overflow: "auto" }}>
        {tab === "connect" && <div style={{ display: "flex", flexDirection: "column", gap: 16, padding: 16 }}>{sidebar}</div>}
        {tab === "data" && (
          <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", padding: 8 }}>
            <TableToolbar objectsShown={objectsShown} onObjects={props.onObjects} hex={props.hex} onHex={props.onHex} />
            {objectsShown ? objects : <div style={{ flex: 1, minHeight: 0, display: "flex" }}>{table}</div>}
          </div>
        )}
        {tab === "log" && log}
        {tab === "trend" && (
          <div data-testid="trend-pane" style={{ flex: 1, minHeight: 0 }}>
            {trend}
          </div>
        )}
      </main>
      <CompactTabs tab={tab} onTab={props.onTab} mode={props.mode} adapterRunning={props.adapterRunning} trendCount={props.trendCount} />
    </>
  );
}
