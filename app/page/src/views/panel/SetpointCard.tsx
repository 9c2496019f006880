// One set-point with its slider. While the user drags, the slider shows the
// dragged value, not the last snapshot, and sends at most one value per frame;
// after the release it waits for a snapshot that reports the value it sent.
import { useEffect, useRef, useState } from "react";
import { sliderRange, type SimSnapPoint } from "./panelModel";
import { card } from "./panelStyles";

const SETTLE_MS = 1000;

export function SetpointCard({ point, highlighted, onSet }: { point: SimSnapPoint; highlighted: boolean; onSet: (key: string, value: number) => void }) {
  const { min, max, step } = sliderRange(point);
  const [local, setLocal] = useState<number | null>(null);
  const dragging = useRef(false);
  const sentAt = useRef(0);
  const pending = useRef<number | null>(null);
  const frame = useRef<number | null>(null);
  const lastSent = useRef<number | null>(null);

  useEffect(() => {
    if (local === null || dragging.current) return;
    const settled = lastSent.current !== null && Math.abs(point.value - lastSent.current) <= step / 2;
    if (settled || Date.now() - sentAt.current > SETTLE_MS) setLocal(null);
  }, [point.value, local, step]);

  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const send = (value: number) => {
    pending.current = value;
    setLocal(value);
    sentAt.current = Date.now();
    frame.current ??= requestAnimationFrame(() => {
      frame.current = null;
      const v = pending.current;
      pending.current = null;
      if (v === null) return;
      lastSent.current = v;
      sentAt.current = Date.now();
      onSet(point.key, v);
    });
  };

  const release = () => {
    dragging.current = false;
    sentAt.current = Date.now();
  };

  return (
    <div data-testid={`setpoint-${point.key}`} style={{ ...card, outline: highlighted ? "1px solid var(--accent)" : "none" }}>
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "baseline", marginBottom: 8 }}>
        <span style={{ fontSize: 12, color: "var(--text-dim)" }}>{point.key}</span>
        <span style={{ fontSize: 14, fontWeight: 700, fontVariantNumeric: "tabular-nums" }}>{point.display}</span>
      </div>
      <input
        type="range"
        aria-label={point.key}
        data-testid={`slider-${point.key}`}
        min={min}
        max={max}
        step={step}
        value={local ?? point.value}
        onPointerDown={() => {
          dragging.current = true;
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onBlur={release}
        onChange={(e) => send(Number(e.target.value))}
        style={{ width: "100%", accentColor: "var(--accent)", padding: 0, border: "none", background: "transparent", ["--fill" as string]: `${fillPercent(local ?? point.value, min, max)}%` }}
      />
    </div>
  );
}

// The share of the slider's track left of its thumb, for the accent-coloured fill.
export function fillPercent(value: number, min: number, max: number): number {
  if (!(max > min) || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
}
