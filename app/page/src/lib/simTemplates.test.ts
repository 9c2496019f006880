import { describe, expect, it } from "vitest";
import { DEFAULT_SIM_POINTS, SIM_TEMPLATES, simStartArgs, toSimPointDef } from "./simTemplates";

// Through JSON, as the bridge sends it.
const sent = (v: unknown) => JSON.parse(JSON.stringify(v));

describe("simulator templates as sim_start sends them", () => {
  it("motor: twelve points, the optional fields only where the table has them, one structure tag", () => {
    const { points, udts } = sent(simStartArgs("motor"));
    expect(points).toHaveLength(12);
    expect(points.map((p: { key: string }) => p.key)).toEqual([
      "speed", "current", "torque", "temp", "power", "runtime", "freq", "running", "faulted", "overloaded", "mode", "speedRef",
    ]);
    const byKey = Object.fromEntries(points.map((p: { key: string }) => [p.key, p]));
    expect(byKey.running).toEqual({
      key: "running",
      name: "Program:Main.Motor1.Status.Running",
      data_type: "bool",
      element_count: 1,
      base: 1,
      variance: 0,
      noise: 0,
      period_ms: 100000,
      writable: false,
      is_bool: true,
      source: "wave",
    });
    expect(byKey.speed).toEqual({
      key: "speed",
      name: "Program:Main.Motor1.Speed",
      data_type: "real",
      element_count: 1,
      base: 1450,
      variance: 12,
      noise: 3,
      period_ms: 15000,
      max: 1800,
      decimals: 1,
      unit: "RPM",
      source: "drive",
      writable: false,
      is_bool: false,
    });
    expect("min" in byKey.speed).toBe(false);
    expect(byKey.speedRef).toMatchObject({ min: 0, max: 1800, decimals: 0, unit: "RPM", writable: true, source: "wave" });
    expect(byKey.runtime).toMatchObject({ data_type: "dint", decimals: 0, unit: "h" });
    expect("min" in byKey.runtime || "max" in byKey.runtime).toBe(false);
    expect(byKey.mode).toMatchObject({ data_type: "dint", writable: true, is_bool: false });
    expect(Object.keys(byKey.mode).some((k) => ["min", "max", "decimals", "unit"].includes(k))).toBe(false);
    expect(udts).toEqual([
      {
        tag: "Program:Main.Motor1.DriveInfo",
        template_id: 1,
        template_name: "DriveInfo",
        members: [
          { name: "RatedSpeed", data_type: "Real", value: 1450 },
          { name: "RatedCurrent", data_type: "Real", value: 12.4 },
          { name: "RatedPower", data_type: "Real", value: 7.5 },
          { name: "Poles", data_type: "Dint", value: 4 },
        ],
      },
    ]);
  });

  it("tank: eight points, writable valves and pump, no structure tags", () => {
    const { points, udts } = sent(simStartArgs("tank"));
    expect(udts).toEqual([]);
    expect(points.map((p: { key: string; writable: boolean; is_bool: boolean }) => [p.key, p.writable, p.is_bool])).toEqual([
      ["level", false, false],
      ["temp", false, false],
      ["pressure", false, false],
      ["flow", false, false],
      ["inlet", true, true],
      ["outlet", true, true],
      ["pump", true, true],
      ["alarm", false, true],
    ]);
    expect(points[2]).toMatchObject({ name: "Program:Main.Tank[1].Pressure", base: 1.21, min: 0.8, max: 2, decimals: 2, unit: "bar" });
    expect(points[3].unit).toBe("m³/h");
  });

  it("default tags: three points in their own form and an empty udts list", () => {
    const { points, udts } = sent(simStartArgs(null));
    expect(udts).toEqual([]);
    const base = { element_count: 1, base: 0, variance: 0, noise: 0, period_ms: 10000 };
    expect(points).toEqual([
      { key: "tag1", name: "Program:Main.Tag1", data_type: "dint", ...base, writable: false, is_bool: false },
      { key: "tag2", name: "Program:Main.Tag2", data_type: "real", ...base, writable: true, is_bool: false },
      { key: "tag3", name: "Program:Main.Tag3", data_type: "bool", ...base, writable: false, is_bool: true },
    ]);
  });

  // key, name, type, base, variance, noise, period, min, max, decimals, unit, and the rest
  type Row = [string, string, string, number, number, number, number, number?, number?, number?, string?, { source?: string; writable?: boolean; isBool?: boolean }?];
  const M = "Program:Main.Motor1.";
  const T = "Program:Main.Tank[1].";
  const bool = { isBool: true };
  const tables: Record<"motor" | "tank", Row[]> = {
    motor: [
      ["speed", `${M}Speed`, "Real", 1450, 12, 3, 15000, undefined, 1800, 1, "RPM", { source: "drive" }],
      ["current", `${M}Current`, "Real", 12.4, 0.8, 0.2, 12000, 8, 18, 1, "A"],
      ["torque", `${M}Torque`, "Real", 45.8, 2.5, 0.8, 14000, 30, 60, 1, "Nm"],
      ["temp", `${M}Temp`, "Real", 67.2, 1.5, 0.3, 60000, 50, 90, 1, "°C"],
      ["power", `${M}Power`, "Real", 7.5, 0.4, 0.1, 13000, 5, 10, 2, "kW"],
      ["runtime", `${M}Runtime`, "Dint", 15234, 0, 0, 3600000, undefined, undefined, 0, "h"],
      ["freq", `${M}Frequency`, "Real", 50, 0.02, 0.01, 10000, undefined, 63, 2, "Hz", { source: "drive" }],
      ["running", `${M}Status.Running`, "Bool", 1, 0, 0, 100000, undefined, undefined, undefined, undefined, bool],
      ["faulted", `${M}Status.Faulted`, "Bool", 0, 0, 0, 100000, undefined, undefined, undefined, undefined, bool],
      ["overloaded", `${M}Status.Overloaded`, "Bool", 0, 0, 0, 100000, undefined, undefined, undefined, undefined, bool],
      ["mode", `${M}Mode`, "Dint", 2, 0, 0, 100000, undefined, undefined, undefined, undefined, { writable: true }],
      ["speedRef", `${M}SpeedReference`, "Real", 1450, 0, 0, 100000, 0, 1800, 0, "RPM", { writable: true }],
    ],
    tank: [
      ["level", `${T}Level`, "Real", 72.5, 1.2, 0.3, 45000, 10, 95, 1, "%"],
      ["temp", `${T}Temperature`, "Real", 23.4, 0.3, 0.1, 30000, 15, 35, 1, "°C"],
      ["pressure", `${T}Pressure`, "Real", 1.21, 0.03, 0.01, 20000, 0.8, 2, 2, "bar"],
      ["flow", `${T}Pump.FlowRate`, "Real", 45.2, 1.5, 0.5, 18000, 30, 60, 1, "m³/h"],
      ["inlet", `${T}InletValve`, "Bool", 1, 0, 0, 100000, undefined, undefined, undefined, undefined, { writable: true, isBool: true }],
      ["outlet", `${T}OutletValve`, "Bool", 0, 0, 0, 100000, undefined, undefined, undefined, undefined, { writable: true, isBool: true }],
      ["pump", `${T}Pump.Status`, "Bool", 1, 0, 0, 100000, undefined, undefined, undefined, undefined, { writable: true, isBool: true }],
      ["alarm", `${T}Alarm.HighLevel`, "Bool", 0, 0, 0, 100000, undefined, undefined, undefined, undefined, bool],
    ],
  };
  const asSent = ([key, name, type, base, variance, noise, period, min, max, decimals, unit, rest = {}]: Row) => ({
    key,
    name,
    data_type: type.toLowerCase(),
    element_count: 1,
    base,
    variance,
    noise,
    period_ms: period,
    ...(min === undefined ? {} : { min }),
    ...(max === undefined ? {} : { max }),
    ...(decimals === undefined ? {} : { decimals }),
    ...(unit === undefined ? {} : { unit }),
    source: rest.source ?? "wave",
    writable: rest.writable ?? false,
    is_bool: rest.isBool ?? false,
  });

  it.each(["motor", "tank"] as const)("%s: every point of the table, whole, and nothing else", (key) => {
    expect(sent(simStartArgs(key)).points).toEqual(tables[key].map(asSent));
  });

  it("the templates' names and descriptions", () => {
    expect(Object.entries(SIM_TEMPLATES).map(([k, t]) => [k, t.name, t.description])).toEqual([
      ["motor", "MotorDrive-1 (ABB ACS880)", "ABB ACS880 VFD with speed, current, torque, temperature"],
      ["tank", "TankFarm-1 (Storage Tank)", "Storage tank with level, temperature, pressure, pump, valves"],
    ]);
  });

  it("a start's arguments are copies: changing them leaves the templates alone", () => {
    const first = simStartArgs("motor");
    first.points[0].base = -1;
    first.udts[0].members[0].value = -1;
    const again = simStartArgs(null);
    again.points[0].base = -1;
    expect(SIM_TEMPLATES.motor.points[0].base).toBe(1450);
    expect(SIM_TEMPLATES.motor.udts?.[0].members[0].value).toBe(1450);
    expect(DEFAULT_SIM_POINTS[0].base).toBe(0);
    expect(toSimPointDef(SIM_TEMPLATES.motor.points[0]).base).toBe(1450);
  });
});
