// The trend pane: legend chips, window buttons, "Reset" while the view does not
// follow the live end, and the chart itself.
import { useMemo, useState } from "react";
import { listNameRuns } from "../lib/nameCut";
import { TREND_WINDOWS, windowLabel, type TrendSeries } from "../lib/trend";
import { DeviceText } from "./DeviceText";
import { TrendCanvas } from "./TrendCanvas";

export interface TrendChartProps {
  series: readonly TrendSeries[];
  onRemove: (name: string) => void;
  windowSec: number;
  onWindowChange: (sec: number) => void;
  theme: string;
  // Some series has a point in the window; without, the chart says there is no data yet.
  hasData?: boolean;
}

const chip = { fontSize: 9, padding: "1px 6px", borderRadius: 3 } as const;

export function TrendChart({ series, onRemove, windowSec, onWindowChange, theme, hasData = true }: TrendChartProps) {
  const [follow, setFollow] = useState(true);
  const [resets, setResets] = useState(0);
  const namesKey = JSON.stringify(series.map((s) => s.name));
  const runs = useMemo(() => listNameRuns(JSON.parse(namesKey) as string[]), [namesKey]);

  if (series.length === 0) {
    return (
      <div
        role="status"
        data-testid="trend-empty"
        style={{ height: "100%", display: "flex", alignItems: "center", justifyContent: "center", fontSize: 11, color: "var(--text-dim)" }}
      >
        Click "Add" on a tag row to add it to the trend
      </div>
    );
  }

  return (
    <div data-testid="trend-chart" style={{ height: "100%", display: "flex", flexDirection: "column" }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8, padding: "4px 8px", borderBottom: "1px solid var(--border)", flexShrink: 0 }}>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 4, flex: 1, minWidth: 0 }}>
          {series.map((s, i) => (
            <span
              key={s.name}
              data-testid="trend-legend"
              className="name-chip"
              style={{ ...chip, display: "inline-flex", alignItems: "center", gap: 4, background: "var(--bg)", border: "1px solid var(--border)", maxWidth: "100%" }}
            >
              <span aria-hidden style={{ width: 8, height: 8, borderRadius: 2, background: s.color, flexShrink: 0 }} />
              <DeviceText text={s.name} cut="middle" runs={runs[i]} />
              <button type="button" aria-label={`Remove ${s.name} from trend`} onClick={() => onRemove(s.name)} style={{ fontSize: 10, color: "var(--text-muted)", lineHeight: 1 }}>
                ×
              </button>
            </span>
          ))}
        </div>
        <div style={{ display: "flex", gap: 4, flexShrink: 0 }}>
          {!follow && (
            <button
              type="button"
              data-testid="trend-reset"
              aria-label="Reset chart view to follow live data"
              onClick={() => {
                setFollow(true);
                setResets((n) => n + 1);
              }}
              style={{ ...chip, border: "1px solid var(--accent)", background: "var(--accent)", color: "var(--on-accent)", fontWeight: 600 }}
            >
              Reset
            </button>
          )}
          {TREND_WINDOWS.map((sec) => {
            const active = sec === windowSec;
            return (
              <button
                key={sec}
                type="button"
                aria-pressed={active}
                data-testid={`trend-window-${sec}`}
                onClick={() => onWindowChange(sec)}
                style={{ ...chip, background: active ? "var(--accent)" : "transparent", color: active ? "var(--on-accent)" : "var(--text-muted)" }}
              >
                {windowLabel(sec)}
              </button>
            );
          })}
        </div>
      </div>
      <div style={{ flex: 1, minHeight: 0, display: "flex", position: "relative" }}>
        <TrendCanvas series={series} windowSec={windowSec} theme={theme} follow={follow} resetCount={resets} onFollowChange={setFollow} />
        {!hasData && (
          <div
            role="status"
            data-testid="trend-no-data"
            style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 11, color: "var(--text-dim)", pointerEvents: "none" }}
          >
            {`No data yet in the last ${windowLabel(windowSec)} for the trended tags`}
          </div>
        )}
      </div>
    </div>
  );
}
