// The tab strip of the compact layout: the sidebar, the data table, the log and
// the trend, one at a time; a dot on the adapter's tab while the simulator runs.
export const COMPACT_TABS = ["connect", "data", "log", "trend"] as const;
export type CompactTab = (typeof COMPACT_TABS)[number];

interface CompactTabsProps {
  tab: CompactTab;
  onTab: (tab: CompactTab) => void;
  mode: "scanner" | "adapter";
  adapterRunning: boolean;
  trendCount: number;
}

function tabLabel(tab: CompactTab, mode: "scanner" | "adapter", trendCount: number): string {
  if (tab === "connect") return mode === "adapter" ? "Simulator" : "Connect";
  if (tab === "trend") return trendCount > 0 ? `Trend (${trendCount})` : "Trend";
  return tab === "data" ? "Data" : "Log";
}

export function CompactTabs({ tab: current, onTab, mode, adapterRunning, trendCount }: CompactTabsProps) {
  return (
    <nav
      style={{
        display: "flex",
        borderTop: "1px solid var(--border)",
        background: "var(--card)",
        paddingBottom: "env(safe-area-inset-bottom)",
        flexShrink: 0,
      }}
    >
      {COMPACT_TABS.map((tab) => {
        const active = tab === current;
        return (
          <button
            key={tab}
            type="button"
            aria-pressed={active}
            data-testid={`compact-tab-${tab}`}
            onClick={() => onTab(tab)}
            style={{
              flex: 1,
              minWidth: 0,
              padding: "10px 0",
              textTransform: "uppercase",
              fontSize: 11,
              fontWeight: 600,
              letterSpacing: "0.05em",
              color: active ? "var(--accent)" : "var(--text-muted)",
              borderBottom: `2px solid ${active ? "var(--accent)" : "transparent"}`,
              position: "relative",
              whiteSpace: "nowrap",
            }}
          >
            {tabLabel(tab, mode, trendCount)}
            {tab === "connect" && adapterRunning && (
              <span
                aria-hidden
                style={{ display: "inline-block", width: 6, height: 6, borderRadius: "50%", background: "var(--accent)", marginLeft: 4, verticalAlign: "middle" }}
              />
            )}
          </button>
        );
      })}
    </nav>
  );
}
