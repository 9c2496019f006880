import { beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { DevicePanel } from "./DevicePanel";
import { SIM_TEMPLATES, type TemplateKey } from "../lib/simTemplates";
import type { FakeNative } from "../testing/fakeNative";
import { click, mount, settle, useFakeNative, type Mounted } from "../testing/render";
import { fillPercent } from "./panel/SetpointCard";
import { pushHistory, sparklinePoints, groupPoints, type SimSnapPoint, type SimSnapshot } from "./panel/panelModel";

let native: FakeNative;

// A snapshot of a template's points at their base values, as the simulator reports it.
function snapshotOf(template: TemplateKey, values: Record<string, number> = {}, port = 50123): SimSnapshot {
  return {
    port,
    running: true,
    points: SIM_TEMPLATES[template].points.map((p) => {
      const value = values[p.key] ?? p.base;
      return {
        key: p.key,
        name: p.name,
        data_type: p.data_type.toLowerCase(),
        unit: p.unit ?? "",
        value,
        display: `${value}${p.unit ? ` ${p.unit}` : ""}`,
        writable: p.writable ?? false,
        is_bool: p.isBool ?? false,
        decimals: p.decimals ?? null,
        min: p.min ?? null,
        max: p.max ?? null,
      };
    }),
  };
}

const keysIn = (t: Mounted, group: string) =>
  [...t.byTestId(group).querySelectorAll("[data-testid]")]
    .map((el) => el.getAttribute("data-testid")!)
    .filter((id) => /^(sensor|status|setpoint|output)-/.test(id))
    .map((id) => id.replace(/^[a-z]+-/, ""));

async function tick(snapshot: SimSnapshot) {
  native.emit("sim-tick", snapshot);
  await settle();
}

useFakeNative((n) => (native = n));

beforeEach(() => {
  native.on("sim_set_value", () => null);
  native.on("sim_set_bool", () => null);
  native.on("sim_stop", () => null);
  native.on("plugin:window|close", (args) => {
    throw `Command plugin:window|close not allowed by ACL (${String(args.label)})`;
  });
});

describe("device panel layout", () => {
  it("before the first tick waits, with no port or count", async () => {
    const t = await mount(<DevicePanel />);
    expect(t.byTestId("panel-subtitle").textContent).toBe("CIP tags · listening :…");
    expect(t.byTestId("panel-waiting").textContent).toBe("Waiting for simulator…");
    expect(t.byTestId("panel-footer-port").textContent).toBe("Connect a client → this host :44818");
    expect(t.byTestId("panel-footer-count").textContent).toBe("");
    expect(t.queryByTestId("panel-modes")).toBeNull();
    expect(t.byTestId("panel-dot").dataset.running).toBe("false");
  });

  it("motor: sensors, status lamps, set-point sliders and the mode row", async () => {
    const t = await mount(<DevicePanel />);
    await tick(snapshotOf("motor", { faulted: 1 }));
    expect(keysIn(t, "group-sensors")).toEqual(["speed", "current", "torque", "temp", "power", "runtime", "freq"]);
    expect(keysIn(t, "group-status")).toEqual(["running", "faulted", "overloaded"]);
    expect(keysIn(t, "group-setpoints")).toEqual(["mode", "speedRef"]);
    expect(t.queryByTestId("group-outputs")).toBeNull();
    expect(t.byTestId("status-faulted").textContent).toBe("faultedACTIVE");
    expect(t.byTestId("status-overloaded").textContent).toBe("overloadedINACTIVE");
    const slider = (key: string) => t.byTestId<HTMLInputElement>(`slider-${key}`);
    expect([slider("mode").min, slider("mode").max, slider("mode").step]).toEqual(["0", "100", "1"]);
    expect([slider("speedRef").min, slider("speedRef").max, slider("speedRef").step, slider("speedRef").value]).toEqual(["0", "1800", "1", "1450"]);
    // The track's accent fill ends at the thumb.
    expect(slider("speedRef").style.getPropertyValue("--fill")).toBe(`${(1450 / 1800) * 100}%`);
    expect(t.byTestId("panel-header-value").textContent).toBe("1450 RPM");
    expect(t.byTestId("panel-subtitle").textContent).toBe("CIP tags · listening :50123");
    expect(t.byTestId("panel-footer-port").textContent).toBe("Connect a client → this host :50123");
    expect(t.byTestId("panel-footer-count").textContent).toBe("12 tags");
    expect(t.byTestId("mode-auto").getAttribute("aria-pressed")).toBe("true");
    expect(t.byTestId("mode-off").getAttribute("aria-pressed")).toBe("false");
    await tick(snapshotOf("motor", { mode: 0.6 }));
    expect(t.byTestId("mode-hand").getAttribute("aria-pressed")).toBe("true");
    await click(t.byTestId("mode-off"));
    expect(native.callsOf("sim_set_value").at(-1)!.args).toEqual({ key: "mode", value: 0 });
  });

  it("tank: digital outputs toggle through sim_set_bool; no mode row", async () => {
    const t = await mount(<DevicePanel />);
    await tick(snapshotOf("tank"));
    expect(keysIn(t, "group-outputs")).toEqual(["inlet", "outlet", "pump"]);
    expect(keysIn(t, "group-status")).toEqual(["alarm"]);
    expect(t.queryByTestId("panel-modes")).toBeNull();
    expect(t.byTestId("output-inlet").textContent).toBe("inletON");
    expect(t.byTestId("output-outlet").textContent).toBe("outletOFF");
    await click(t.byTestId("output-inlet"));
    await click(t.byTestId("output-outlet"));
    expect(native.callsOf("sim_set_bool").map((c) => c.args)).toEqual([
      { key: "inlet", active: false },
      { key: "outlet", active: true },
    ]);
  });

  it("Stop stops the simulator and drops the refused close request; a failed stop still asks", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const t = await mount(<DevicePanel />);
    await click(t.byTestId("panel-stop"));
    await settle();
    native.on("sim_stop", () => {
      throw "Simulator not running";
    });
    await click(t.byTestId("panel-stop"));
    await settle();
    expect(native.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:event"))).toEqual([
      "sim_stop",
      "plugin:window|close",
      "sim_stop",
      "plugin:window|close",
    ]);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("slider fill", () => {
  it.each([
    [900, 0, 1800, 50],
    [0, 0, 100, 0],
    [100, 0, 100, 100],
    // out of range, an empty range and a value that is no number stay on the track
    [-5, 0, 100, 0],
    [150, 0, 100, 100],
    [5, 5, 5, 0],
    [Number.NaN, 0, 100, 0],
  ])("value %d in %d..%d fills %d %%", (value, min, max, expected) => {
    expect(fillPercent(value, min, max)).toBe(expected);
  });
});

describe("histories and sparklines", () => {
  it("a history keeps the newest 60 values; keys that leave keep theirs", () => {
    let h = new Map<string, number[]>();
    const p = (key: string, value: number) => ({ key, value }) as SimSnapPoint;
    for (let i = 0; i < 65; i++) h = pushHistory(h, [p("a", i)]);
    expect(h.get("a")).toHaveLength(60);
    expect(h.get("a")![0]).toBe(5);
    h = pushHistory(h, [p("b", 1)]);
    expect(h.get("a")).toHaveLength(60);
    expect(h.get("b")).toEqual([1]);
  });

  it.each([
    ["constant values lie flat 2 above the bottom", [5, 5, 5], "0,30 100,30 200,30"],
    ["lowest at the bottom margin, highest at the top margin", [0, 10], "0,30 200,2"],
    ["fewer than two values draw nothing", [3], ""],
  ])("%s", (_what, data, expected) => {
    expect(sparklinePoints(data)).toBe(expected);
  });

  it("sensor cards show a sparkline once their history holds two values", async () => {
    const t = await mount(<DevicePanel />);
    await tick(snapshotOf("motor"));
    expect(t.byTestId("sensor-speed").querySelector("polyline")).toBeNull();
    await tick(snapshotOf("motor", { speed: 1460 }));
    expect(t.byTestId("sensor-speed").querySelector("polyline")!.getAttribute("points")).toBe("0,30 200,2");
  });

  it("the mode point is found in any letter case and only among writable numbers", () => {
    const base = { writable: true, is_bool: false } as SimSnapPoint;
    expect(groupPoints([{ ...base, key: "MODE" }]).mode?.key).toBe("MODE");
    expect(groupPoints([{ ...base, key: "mode", is_bool: true }]).mode).toBeNull();
    expect(groupPoints([{ ...base, key: "mode", writable: false }]).mode).toBeNull();
  });
});

describe("write highlight", () => {
  async function written(key: string) {
    native.emit("sim-written", { key, value: 1 });
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
    });
  }
  async function after(ms: number) {
    await act(async () => {
      vi.advanceTimersByTime(ms);
    });
  }
  const outlined = (t: Mounted, key: string) => t.byTestId(`setpoint-${key}`).style.outline.includes("solid");

  it("moves at once to another key and ends 700 ms after the first write of a key", async () => {
    const t = await mount(<DevicePanel />);
    await tick(snapshotOf("motor"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await written("speedRef");
    expect(outlined(t, "speedRef")).toBe(true);
    await after(300);
    await written("mode");
    expect(outlined(t, "speedRef")).toBe(false);
    expect(outlined(t, "mode")).toBe(true);
    await after(699);
    expect(outlined(t, "mode")).toBe(true);
    await after(1);
    expect(outlined(t, "mode")).toBe(false);
    // Repeated writes of one key: still 700 ms after the first.
    await written("speedRef");
    await after(400);
    await written("speedRef");
    await after(300);
    expect(outlined(t, "speedRef")).toBe(false);
  });
});

describe("set-point slider", () => {
  it("keeps the dragged value against older snapshots and sends at most one value per frame", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const t = await mount(<DevicePanel />);
    await tick(snapshotOf("motor"));
    const slider = t.byTestId<HTMLInputElement>("slider-speedRef");
    const move = async (value: string) => {
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, value);
        slider.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await act(async () => {
      slider.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    });
    await move("1500");
    await move("1550");
    await move("1600");
    expect(native.callsOf("sim_set_value")).toHaveLength(0);
    await act(async () => frames.splice(0).forEach((f) => f(0)));
    expect(native.callsOf("sim_set_value").map((c) => c.args)).toEqual([{ key: "speedRef", value: 1600 }]);
    // A snapshot from before the write does not pull the slider back.
    await tick(snapshotOf("motor"));
    expect(slider.value).toBe("1600");
    await move("1700");
    await act(async () => frames.splice(0).forEach((f) => f(0)));
    expect(native.callsOf("sim_set_value")).toHaveLength(2);
    await act(async () => {
      slider.dispatchEvent(new Event("pointerup", { bubbles: true }));
    });
    await tick(snapshotOf("motor"));
    expect(slider.value).toBe("1700");
    // Once the simulator reports the value, the slider follows the snapshots again.
    await tick(snapshotOf("motor", { speedRef: 1700 }));
    await tick(snapshotOf("motor", { speedRef: 1200 }));
    expect(slider.value).toBe("1200");
  });
});
