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
