// What the device panel makes of the simulator's snapshots: point groups, the
// value histories behind the sparklines, and the sparkline's polyline.

export interface SimSnapPoint {
  key: string;
  name: string;
  data_type: string;
  unit: string;
  value: number;
  display: string;
  writable: boolean;
  is_bool: boolean;
  decimals: number | null;
  min: number | null;
  max: number | null;
}

export interface SimSnapshot {
  port: number;
  running: boolean;
  points: SimSnapPoint[];
}

export interface PanelGroups {
  sensors: SimSnapPoint[];
  status: SimSnapPoint[];
  setpoints: SimSnapPoint[];
  outputs: SimSnapPoint[];
  header: SimSnapPoint | null;
  mode: SimSnapPoint | null;
}

export function groupPoints(points: readonly SimSnapPoint[]): PanelGroups {
  const sensors = points.filter((p) => !p.writable && !p.is_bool);
  const setpoints = points.filter((p) => p.writable && !p.is_bool);
  return {
    sensors,
    status: points.filter((p) => !p.writable && p.is_bool),
    setpoints,
    outputs: points.filter((p) => p.writable && p.is_bool),
    header: sensors[0] ?? null,
    mode: setpoints.find((p) => p.key.toLowerCase() === "mode") ?? null,
  };
}

export const HISTORY_LENGTH = 60;

// Histories of keys that no longer occur stay.
export function pushHistory(history: ReadonlyMap<string, readonly number[]>, points: readonly SimSnapPoint[]): Map<string, number[]> {
  const next = new Map<string, number[]>(history as Map<string, number[]>);
  for (const p of points) {
    const old = history.get(p.key) ?? [];
    next.set(p.key, [...old.slice(-(HISTORY_LENGTH - 1)), p.value]);
  }
  return next;
}

export const SPARK_WIDTH = 200;
export const SPARK_HEIGHT = 32;

// The polyline's points in a 200 × 32 drawing area, 2 units clear of top and bottom.
export function sparklinePoints(data: readonly number[]): string {
  if (data.length < 2) return "";
  const lo = Math.min(...data);
  const range = Math.max(...data) - lo || 1;
  const n = data.length;
  return data
    .map((v, i) => {
      const x = (i / (n - 1)) * SPARK_WIDTH;
      const y = SPARK_HEIGHT - ((v - lo) / range) * 28 - 2;
      return `${Number(x.toFixed(2))},${Number(y.toFixed(2))}`;
    })
    .join(" ");
}

export interface SliderRange {
  min: number;
  max: number;
  step: number;
}

export function sliderRange(p: Pick<SimSnapPoint, "min" | "max" | "decimals">): SliderRange {
  const decimals = p.decimals ?? 0;
  return { min: p.min ?? 0, max: p.max ?? 100, step: decimals > 0 ? 10 ** -decimals : 1 };
}

export const MODES = [
  { label: "Off", value: 0, color: "var(--danger)" },
  { label: "Hand", value: 1, color: "var(--success)" },
  { label: "Auto", value: 2, color: "var(--accent)" },
] as const;

export const isOn = (p: SimSnapPoint) => p.value >= 0.5;
