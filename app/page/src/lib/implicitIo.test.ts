import { describe, expect, it } from "vitest";
import { formatClockTimeMs } from "./format";
import { DEFAULT_IO_SETTINGS, KEPT_SAMPLES, assemblyPath, forwardOpenParams, keepSample, parseNumberField, sampleCaption } from "./implicitIo";

describe("parseNumberField", () => {
  it.each([
    ["0x0200", 512],
    ["0X1f", 31],
    ["  0xA3  ", 163],
    ["0x1g", 1],
    ["0200", 200],
    ["-3", -3],
    ["2.5", 2.5],
    ["1e2", 100],
    ["", 77],
    ["   ", 77],
    ["0x", 77],
    ["0xg", 77],
    ["abc", 77],
    ["0b11", 77],
    ["Infinity", 77],
    ["12px", 77],
  ])("reads %j as %d (fallback 77)", (text, value) => {
    expect(parseNumberField(text, 77)).toBe(value);
  });
});

describe("Forward Open parameters", () => {
  it("sends the defaults as the device expects them", () => {
    expect(forwardOpenParams(DEFAULT_IO_SETTINGS)).toEqual({
      o_to_t_connection_id: 1,
      t_to_o_connection_id: 2,
      connection_serial: 1,
      vendor_id: 1,
      originator_serial: 305419896,
      o_to_t_rpi_us: 200000,
      o_to_t_params: 512,
      t_to_o_rpi_us: 200000,
      t_to_o_params: 512,
      timeout_ticks: 10,
      timeout_multiplier: 1,
      transport_class_trigger: 163,
      connection_path: [0x01, 0x00, 0x20, 0x04, 0x24, 0x64],
    });
  });

  it("never sends an RPI below 20 ms and falls back for unreadable advanced fields", () => {
    const p = forwardOpenParams({ ...DEFAULT_IO_SETTINGS, rpiMs: 5, transport: "", ticks: "0x", oToTParams: "0200", tToOParams: "junk", multiplier: "4" });
    expect([p.o_to_t_rpi_us, p.t_to_o_rpi_us]).toEqual([20000, 20000]);
    expect([p.transport_class_trigger, p.timeout_ticks, p.o_to_t_params, p.t_to_o_params, p.timeout_multiplier]).toEqual([163, 10, 200, 512, 4]);
  });

  it.each([
    [0, [0x24, 0]],
    [255, [0x24, 0xff]],
    [256, [0x25, 0x00, 0x00, 0x01]],
    [0x1234, [0x25, 0x00, 0x34, 0x12]],
    [0x10000, [0x26, 0x00, 0x00, 0x00, 0x01, 0x00]],
    // Not an instance: passed on as it is, for the bridge to refuse.
    [-1, [0x24, -1]],
    [1.5, [0x24, 1.5]],
  ])("addresses instance %d with the segment it fits", (instance, segment) => {
    expect(assemblyPath(instance)).toEqual([0x01, 0x00, 0x20, 0x04, ...segment]);
  });
});

describe("samples", () => {
  const sample = (sequence: number) => ({ sequence, connection_id: 0x80000002, bytes: [1, 2, 3], timestamp_ms: 1_700_000_000_123 });

  it("keeps the last 200", () => {
    let kept = [sample(0)];
    for (let i = 1; i <= KEPT_SAMPLES; i++) kept = keepSample(kept, sample(i));
    expect(kept).toHaveLength(200);
    expect(kept[0].sequence).toBe(1);
  });

  it("captions the latest with its sequence, connection, size, time and the count held", () => {
    expect(sampleCaption(sample(7), 200)).toBe(`seq 7 · conn 0x80000002 · 3B · ${formatClockTimeMs(1_700_000_000_123)} · 200 sample(s)`);
  });
});
