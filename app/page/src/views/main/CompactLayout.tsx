// The narrow layout: the sidebar, the table and the log one at a time, by tabs.
import type { ReactNode } from "react";
import { CompactTabs, type CompactTab } from "./CompactTabs";

interface CompactLayoutProps {
  tab: CompactTab;
  onTab: (tab: CompactTab) => void;
  sidebar: ReactNode;
  table: ReactNode;
  log: ReactNode;
  adapterRunning: boolean;
}

export function CompactLayout({ tab, onTab: setTab, sidebar, table, log, adapterRunning }: CompactLayoutProps) {
  return (
    <>
      <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", overflow: "auto" }}>
        {tab === "connect" && <div style={{ display: "flex", flexDirection: "column", gap: 16, padding: 16 }}>{sidebar}</div>}
        {tab === "data" && <div style={{ flex: 1, minHeight: 0, display: "flex", padding: 8 }}>{table}</div>}
        {tab === "log" && log}
      </div>
      <CompactTabs tab={tab} onTab={setTab} adapterRunning={adapterRunning} />
    </>
  );
}
