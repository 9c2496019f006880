// The device panel window: the simulator's points as a small control panel,
// fed by "sim-tick" and "sim-written".
import { useState, type ReactNode } from "react";
import { closeWindow, invoke } from "../bridge";
import { useEvent } from "../lib/useEvent";
import { currentWindowLabel } from "../routing";
import { SetpointCard } from "./panel/SetpointCard";
import { Sparkline } from "./panel/Sparkline";
import { MODES, groupPoints, isOn, pushHistory, type SimSnapPoint, type SimSnapshot } from "./panel/panelModel";
import { bigValue, card, cardKey, groupTitle, twoColumns } from "./panel/panelStyles";
import { useHighlight } from "./panel/useHighlight";

const ignore = () => {};
const setValue = (key: string, value: number) => void invoke("sim_set_value", { key, value }).catch(ignore);
const setBool = (key: string, active: boolean) => void invoke("sim_set_bool", { key, active }).catch(ignore);

// The window closes through sim_stop's own close; the page may not close
// windows itself, so its request is refused and that refusal is dropped.
async function stopSimulator() {
  await invoke("sim_stop").catch(ignore);
  await closeWindow(currentWindowLabel()).catch(ignore);
}

function Group({ title, testId, children }: { title: string; testId: string; children: ReactNode }) {
  return (
    <section data-testid={testId}>
      <h2 style={groupTitle}>{title}</h2>
      {children}
    </section>
  );
}

export function DevicePanel() {
  const [snapshot, setSnapshot] = useState<SimSnapshot | null>(null);
  const [history, setHistory] = useState<Map<string, number[]>>(() => new Map());
  const [highlighted, written] = useHighlight();

  useEvent<SimSnapshot>("sim-tick", (payload) => {
    setSnapshot(payload);
    setHistory((h) => pushHistory(h, payload.points ?? []));
  });
  useEvent<{ key: string }>("sim-written", (payload) => written(payload.key));

  const groups = groupPoints(snapshot?.points ?? []);
  const running = snapshot?.running ?? false;
  const modeValue = groups.mode ? Math.round(groups.mode.value) : null;

  const outline = (p: SimSnapPoint) => (highlighted === p.key ? "1px solid var(--accent)" : "none");

  return (
    <div data-view="device-panel" style={{ display: "flex", flexDirection: "column", height: "100%", background: "var(--bg)", color: "var(--text)" }}>
      <header style={{ display: "flex", alignItems: "center", gap: 10, padding: "12px 14px", borderBottom: "1px solid var(--border)", flexShrink: 0 }}>
        <span
          data-testid="panel-dot"
          data-running={running}
          aria-hidden
          style={{
            width: 9,
            height: 9,
            borderRadius: "50%",
            flexShrink: 0,
            background: running ? "var(--accent)" : "var(--text-muted)",
            boxShadow: running ? "0 0 8px var(--accent)" : "none",
          }}
        />
        <div style={{ flex: 1, minWidth: 0 }}>
          {/* Wraps rather than cut beside a wide header value at the window's default width. */}
          <h1 data-testid="panel-title" style={{ fontSize: 14, fontWeight: 600, lineHeight: 1.25 }}>
            EtherNet/IP Sim Device
          </h1>
          <div data-testid="panel-subtitle" style={{ fontSize: 11, color: "var(--text-muted)" }}>
            {`CIP tags · listening :${snapshot ? snapshot.port : "…"}`}
          </div>
        </div>
        {groups.header && (
          <span data-testid="panel-header-value" style={{ ...bigValue, whiteSpace: "nowrap" }}>
            {groups.header.display}
          </span>
        )}
        <button
          type="button"
          data-testid="panel-stop"
          onClick={() => void stopSimulator()}
          style={{ padding: "5px 14px", borderRadius: 6, border: "1px solid var(--danger)", background: "transparent", color: "var(--danger)", fontSize: 12, fontWeight: 600, flexShrink: 0 }}
        >
          Stop
        </button>
      </header>
      {snapshot && groups.mode && (
        <div data-testid="panel-modes" style={{ display: "flex", gap: 6, padding: "12px 12px 0" }}>
          {MODES.map((m) => {
            const active = modeValue === m.value;
            return (
              <button
                key={m.label}
                type="button"
                aria-pressed={active}
                data-testid={`mode-${m.label.toLowerCase()}`}
                onClick={() => setValue(groups.mode!.key, m.value)}
                style={{
                  flex: 1,
                  padding: "9px 0",
                  borderRadius: 8,
                  fontSize: 12,
                  fontWeight: 700,
                  border: `1px solid ${active ? m.color : "var(--border)"}`,
                  background: active ? m.color : "transparent",
                  color: active ? "var(--on-accent)" : "var(--text-muted)",
                }}
              >
                {m.label}
              </button>
            );
          })}
        </div>
      )}
      <main style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: 12, display: "flex", flexDirection: "column", gap: 10 }}>
        {!snapshot ? (
          <p data-testid="panel-waiting" style={{ fontSize: 12, color: "var(--text-muted)", textAlign: "center", marginTop: 24 }}>
            Waiting for simulator…
          </p>
        ) : (
          <>
            {groups.sensors.length > 0 && (
              <Group title="Sensors" testId="group-sensors">
                <div style={twoColumns}>
                  {groups.sensors.map((p) => {
                    const h = history.get(p.key) ?? [];
                    return (
                      <div key={p.key} data-testid={`sensor-${p.key}`} style={{ ...card, minWidth: 0 }}>
                        <div style={cardKey}>{p.key}</div>
                        <div style={{ ...bigValue, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{p.display}</div>
                        {h.length > 1 && (
                          <div style={{ marginTop: 6, opacity: 0.8 }}>
                            <Sparkline data={h} color="var(--accent)" />
                          </div>
                        )}
                      </div>
                    );
                  })}
                </div>
              </Group>
            )}
            {groups.status.length > 0 && (
              <Group title="Status" testId="group-status">
                <div style={twoColumns}>
                  {groups.status.map((p) => (
                    <div key={p.key} data-testid={`status-${p.key}`} style={card}>
                      <div style={cardKey}>{p.key}</div>
                      <div style={{ fontSize: 12, fontWeight: 700, color: isOn(p) ? "var(--accent)" : "var(--text-muted)" }}>{isOn(p) ? "ACTIVE" : "INACTIVE"}</div>
                    </div>
                  ))}
                </div>
              </Group>
            )}
            {groups.setpoints.length > 0 && (
              <Group title="Setpoints & Commands" testId="group-setpoints">
                <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
                  {groups.setpoints.map((p) => (
                    <SetpointCard key={p.key} point={p} highlighted={highlighted === p.key} onSet={setValue} />
                  ))}
                </div>
              </Group>
            )}
            {groups.outputs.length > 0 && (
              <Group title="Digital Outputs" testId="group-outputs">
                <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
                  {groups.outputs.map((p) => {
                    const on = isOn(p);
                    return (
                      <button
                        key={p.key}
                        type="button"
                        data-testid={`output-${p.key}`}
                        aria-pressed={on}
                        onClick={() => setBool(p.key, !on)}
                        style={{
                          ...card,
                          width: "100%",
                          display: "flex",
                          justifyContent: "space-between",
                          alignItems: "center",
                          textAlign: "left",
                          border: `1px solid ${on ? "var(--accent)" : "var(--border)"}`,
                          outline: outline(p),
                        }}
                      >
                        <span style={{ fontSize: 12 }}>{p.key}</span>
                        <span
                          style={{
                            fontSize: 11,
                            fontWeight: 700,
                            padding: "3px 10px",
                            borderRadius: 12,
                            background: on ? "var(--accent)" : "var(--border)",
                            color: on ? "var(--on-accent)" : "var(--text-dim)",
                          }}
                        >
                          {on ? "ON" : "OFF"}
                        </span>
                      </button>
                    );
                  })}
                </div>
              </Group>
            )}
          </>
        )}
      </main>
      <footer
        style={{ display: "flex", justifyContent: "space-between", padding: "8px 14px", borderTop: "1px solid var(--border)", fontSize: 10, color: "var(--text-muted)", flexShrink: 0 }}
      >
        <span data-testid="panel-footer-port">{`Connect a client → this host :${snapshot ? snapshot.port : 44818}`}</span>
        <span data-testid="panel-footer-count">{snapshot ? `${snapshot.points.length} tags` : ""}</span>
      </footer>
    </div>
  );
}
