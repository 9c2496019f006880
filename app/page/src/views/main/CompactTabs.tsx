// The tab strip of the compact layout: the sidebar, the data table and the log,
// one at a time; a dot on Connect while the simulator runs.
export const COMPACT_TABS = ["connect", "data", "log"] as const;
export type CompactTab = (typeof COMPACT_TABS)[number];

export function CompactTabs({ tab: current, onTab, adapterRunning }: { tab: CompactTab; onTab: (tab: CompactTab) => void; adapterRunning: boolean }) {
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
              padding: "10px 0",
              textTransform: "uppercase",
              fontSize: 11,
              fontWeight: 600,
              letterSpacing: "0.05em",
              color: active ? "var(--accent)" : "var(--text-muted)",
              borderBottom: `2px solid ${active ? "var(--accent)" : "transparent"}`,
              position: "relative",
            }}
          >
            {tab}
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
