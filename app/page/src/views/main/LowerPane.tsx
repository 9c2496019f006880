// The pane under the table: the communication log or the trend, by its two tabs.
import type { ReactNode } from "react";
import { smallToggle } from "../../components/styles";

const PANES = ["log", "trend"] as const;
export type Pane = (typeof PANES)[number];

interface LowerPaneProps {
  pane: Pane;
  onPane: (pane: Pane) => void;
  log: ReactNode;
  trend: ReactNode;
  trendCount: number;
}

export function LowerPane({ pane, onPane: setPane, log, trend, trendCount }: LowerPaneProps) {
  return (
    <>
      <div style={{ display: "flex", gap: 6, padding: "6px 0", flexShrink: 0 }}>
        {PANES.map((p) => (
          <button key={p} type="button" aria-pressed={pane === p} data-testid={`pane-${p}`} onClick={() => setPane(p)} style={smallToggle(pane === p, "2px 10px")}>
            {p === "log" ? "Log" : trendCount > 0 ? `Trend (${trendCount})` : "Trend"}
          </button>
        ))}
      </div>
      <div style={{ flex: 1, minHeight: 0 }}>
        {pane === "log" ? (
          log
        ) : (
          <div data-testid="trend-pane" style={{ height: "100%" }}>
            {trend}
          </div>
        )}
      </div>
    </>
  );
}
