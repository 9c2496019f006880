// The implicit I/O dialog's Forward Open parameters, samples and caption.
import { formatClockTimeMs } from "./format";

// One received I/O data frame ("enip://io").
export interface IoSample {
  sequence: number;
  connection_id: number;
  bytes: number[];
  timestamp_ms: number;
}

export interface ForwardOpenParams {
  o_to_t_connection_id: number;
  t_to_o_connection_id: number;
  connection_serial: number;
  vendor_id: number;
  originator_serial: number;
  o_to_t_rpi_us: number;
  o_to_t_params: number;
  t_to_o_rpi_us: number;
  t_to_o_params: number;
  timeout_ticks: number;
  timeout_multiplier: number;
  transport_class_trigger: number;
  connection_path: number[];
}

export interface ForwardOpenResult {
  o_to_t_connection_id: number;
  t_to_o_connection_id: number;
  connection_serial: number;
  vendor_id: number;
  originator_serial: number;
}

export const MIN_RPI_MS = 20;
export const KEPT_SAMPLES = 200;

export interface IoSettings {
  rpiMs: number;
  instance: number;
  vendorId: number;
  originatorSerial: number;
  transport: string;
  multiplier: string;
  ticks: string;
  oToTParams: string;
  tToOParams: string;
}

export const DEFAULT_IO_SETTINGS: IoSettings = {
  rpiMs: 200,
  instance: 100,
  vendorId: 1,
  originatorSerial: 0x12345678,
  transport: "0xA3",
  multiplier: "1",
  ticks: "0x0A",
  oToTParams: "0x0200",
  tToOParams: "0x0200",
};

const DECIMAL_LITERAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

// A field's number: 0x… as hexadecimal up to the first other character, else a
// decimal literal; the fallback for an empty or unreadable text.
export function parseNumberField(text: string, fallback: number): number {
  const t = text.trim();
  if (t === "") return fallback;
  let value: number;
  if (/^0x/i.test(t)) {
    const digits = /^[0-9a-f]*/i.exec(t.slice(2))![0];
    value = digits === "" ? NaN : parseInt(digits, 16);
  } else {
    value = DECIMAL_LITERAL.test(t) ? Number(t) : NaN;
  }
  return Number.isFinite(value) ? value : fallback;
}

// Port 1 (link 0), the Assembly class, then the instance: the 8-bit segment up
// to 255, the 16-bit one above it (32-bit beyond 65535). A value that is no
// unsigned whole number goes into the 8-bit form as it is, so the bridge
// refuses it instead of the page guessing what was meant.
export function assemblyPath(instance: number): number[] {
  const head = [0x01, 0x00, 0x20, 0x04];
  if (!Number.isInteger(instance) || instance < 0 || instance <= 0xff) return [...head, 0x24, instance];
  if (instance <= 0xffff) return [...head, 0x25, 0x00, instance & 0xff, instance >>> 8];
  return [...head, 0x26, 0x00, instance & 0xff, (instance >>> 8) & 0xff, (instance >>> 16) & 0xff, (instance >>> 24) & 0xff];
}

export function forwardOpenParams(s: IoSettings): ForwardOpenParams {
  const rpiUs = Math.max(MIN_RPI_MS, s.rpiMs) * 1000;
  return {
    o_to_t_connection_id: 1,
    t_to_o_connection_id: 2,
    connection_serial: 1,
    vendor_id: s.vendorId,
    originator_serial: s.originatorSerial,
    o_to_t_rpi_us: rpiUs,
    o_to_t_params: parseNumberField(s.oToTParams, 512),
    t_to_o_rpi_us: rpiUs,
    t_to_o_params: parseNumberField(s.tToOParams, 512),
    timeout_ticks: parseNumberField(s.ticks, 10),
    timeout_multiplier: parseNumberField(s.multiplier, 1),
    transport_class_trigger: parseNumberField(s.transport, 163),
    connection_path: assemblyPath(s.instance),
  };
}

export function keepSample(kept: readonly IoSample[], sample: IoSample): IoSample[] {
  const next = [...kept, sample];
  return next.length > KEPT_SAMPLES ? next.slice(next.length - KEPT_SAMPLES) : next;
}

export function sampleCaption(latest: IoSample, held: number): string {
  return (
    `seq ${latest.sequence} · conn 0x${(latest.connection_id >>> 0).toString(16)} · ` +
    `${latest.bytes.length}B · ${formatClockTimeMs(latest.timestamp_ms)} · ${held} sample(s)`
  );
}
