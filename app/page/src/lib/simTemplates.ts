// The simulator's built-in point sets as data, and their conversion to the
// point and structure definitions that `sim_start` takes.

export type TemplateKey = "motor" | "tank";

export interface TemplatePoint {
  key: string;
  name: string;
  data_type: "Real" | "Dint" | "Bool";
  element_count: number;
  base: number;
  variance: number;
  noise: number;
  period: number;
  min?: number;
  max?: number;
  decimals?: number;
  unit?: string;
  source?: string;
  writable?: boolean;
  isBool?: boolean;
}

export interface SimUdtMember {
  name: string;
  data_type: string;
  value: number;
}

export interface SimUdtDef {
  tag: string;
  template_id: number;
  template_name: string;
  members: SimUdtMember[];
}

export interface SimTemplate {
  name: string;
  description: string;
  points: TemplatePoint[];
  udts?: SimUdtDef[];
}

// The JSON form of a simulated point; optional fields left out take the native defaults.
export interface SimPointDef {
  key: string;
  name: string;
  data_type: string;
  element_count: number;
  base: number;
  variance: number;
  noise: number;
  period_ms: number;
  min?: number;
  max?: number;
  decimals?: number;
  unit?: string;
  source?: string;
  writable: boolean;
  is_bool: boolean;
}

type Row = [key: string, name: string, type: TemplatePoint["data_type"], base: number, variance: number, noise: number, period: number];

function point([key, name, data_type, base, variance, noise, period]: Row, extra: Partial<TemplatePoint> = {}): TemplatePoint {
  return { key, name, data_type, element_count: 1, base, variance, noise, period, ...extra };
}

const MOTOR = "Program:Main.Motor1.";
const TANK = "Program:Main.Tank[1].";

export const SIM_TEMPLATES: Readonly<Record<TemplateKey, SimTemplate>> = {
  motor: {
    name: "MotorDrive-1 (ABB ACS880)",
    description: "ABB ACS880 VFD with speed, current, torque, temperature",
    points: [
      point(["speed", `${MOTOR}Speed`, "Real", 1450, 12, 3, 15000], { max: 1800, decimals: 1, unit: "RPM", source: "drive" }),
      point(["current", `${MOTOR}Current`, "Real", 12.4, 0.8, 0.2, 12000], { min: 8, max: 18, decimals: 1, unit: "A" }),
      point(["torque", `${MOTOR}Torque`, "Real", 45.8, 2.5, 0.8, 14000], { min: 30, max: 60, decimals: 1, unit: "Nm" }),
      point(["temp", `${MOTOR}Temp`, "Real", 67.2, 1.5, 0.3, 60000], { min: 50, max: 90, decimals: 1, unit: "°C" }),
      point(["power", `${MOTOR}Power`, "Real", 7.5, 0.4, 0.1, 13000], { min: 5, max: 10, decimals: 2, unit: "kW" }),
      point(["runtime", `${MOTOR}Runtime`, "Dint", 15234, 0, 0, 3600000], { decimals: 0, unit: "h" }),
      point(["freq", `${MOTOR}Frequency`, "Real", 50, 0.02, 0.01, 10000], { max: 63, decimals: 2, unit: "Hz", source: "drive" }),
      point(["running", `${MOTOR}Status.Running`, "Bool", 1, 0, 0, 100000], { isBool: true }),
      point(["faulted", `${MOTOR}Status.Faulted`, "Bool", 0, 0, 0, 100000], { isBool: true }),
      point(["overloaded", `${MOTOR}Status.Overloaded`, "Bool", 0, 0, 0, 100000], { isBool: true }),
      point(["mode", `${MOTOR}Mode`, "Dint", 2, 0, 0, 100000], { writable: true }),
      point(["speedRef", `${MOTOR}SpeedReference`, "Real", 1450, 0, 0, 100000], { min: 0, max: 1800, decimals: 0, unit: "RPM", writable: true }),
    ],
    udts: [
      {
        tag: `${MOTOR}DriveInfo`,
        template_id: 1,
        template_name: "DriveInfo",
        members: [
          { name: "RatedSpeed", data_type: "Real", value: 1450 },
          { name: "RatedCurrent", data_type: "Real", value: 12.4 },
          { name: "RatedPower", data_type: "Real", value: 7.5 },
          { name: "Poles", data_type: "Dint", value: 4 },
        ],
      },
    ],
  },
  tank: {
    name: "TankFarm-1 (Storage Tank)",
    description: "Storage tank with level, temperature, pressure, pump, valves",
    points: [
      point(["level", `${TANK}Level`, "Real", 72.5, 1.2, 0.3, 45000], { min: 10, max: 95, decimals: 1, unit: "%" }),
      point(["temp", `${TANK}Temperature`, "Real", 23.4, 0.3, 0.1, 30000], { min: 15, max: 35, decimals: 1, unit: "°C" }),
      point(["pressure", `${TANK}Pressure`, "Real", 1.21, 0.03, 0.01, 20000], { min: 0.8, max: 2, decimals: 2, unit: "bar" }),
      point(["flow", `${TANK}Pump.FlowRate`, "Real", 45.2, 1.5, 0.5, 18000], { min: 30, max: 60, decimals: 1, unit: "m³/h" }),
      point(["inlet", `${TANK}InletValve`, "Bool", 1, 0, 0, 100000], { writable: true, isBool: true }),
      point(["outlet", `${TANK}OutletValve`, "Bool", 0, 0, 0, 100000], { writable: true, isBool: true }),
      point(["pump", `${TANK}Pump.Status`, "Bool", 1, 0, 0, 100000], { writable: true, isBool: true }),
      point(["alarm", `${TANK}Alarm.HighLevel`, "Bool", 0, 0, 0, 100000], { isBool: true }),
    ],
  },
};

export const TEMPLATE_KEYS: readonly TemplateKey[] = ["motor", "tank"];

function defaultPoint(key: string, name: string, data_type: string, writable: boolean, is_bool: boolean): SimPointDef {
  return { key, name, data_type, element_count: 1, base: 0, variance: 0, noise: 0, period_ms: 10000, writable, is_bool };
}

// Sent as they stand when no template is chosen.
export const DEFAULT_SIM_POINTS: readonly SimPointDef[] = [
  defaultPoint("tag1", "Program:Main.Tag1", "dint", false, false),
  defaultPoint("tag2", "Program:Main.Tag2", "real", true, false),
  defaultPoint("tag3", "Program:Main.Tag3", "bool", false, true),
];

export function toSimPointDef(p: TemplatePoint): SimPointDef {
  const def: SimPointDef = {
    key: p.key,
    name: p.name,
    data_type: p.data_type.toLowerCase(),
    element_count: p.element_count,
    base: p.base,
    variance: p.variance,
    noise: p.noise,
    period_ms: p.period,
    writable: p.writable ?? false,
    is_bool: p.isBool ?? false,
    source: p.source ?? "wave",
  };
  if (p.min !== undefined) def.min = p.min;
  if (p.max !== undefined) def.max = p.max;
  if (p.decimals !== undefined) def.decimals = p.decimals;
  if (p.unit !== undefined) def.unit = p.unit;
  return def;
}

// What "Start Simulator" sends besides the port.
export function simStartArgs(template: TemplateKey | null): { points: SimPointDef[]; udts: SimUdtDef[] } {
  if (!template) return { points: DEFAULT_SIM_POINTS.map((p) => ({ ...p })), udts: [] };
  const t = SIM_TEMPLATES[template];
  return { points: t.points.map(toSimPointDef), udts: (t.udts ?? []).map((u) => ({ ...u, members: u.members.map((m) => ({ ...m })) })) };
}
