// The packet logger's records, names, filters and CSV export, without the DOM.
import { fileTimeStamp, formatClockTimeMs, hexBytes } from "./format";

// One captured encapsulation frame of the scanner session.
export interface PacketRecord {
  direction: "Tx" | "Rx";
  command: number;
  session: number;
  timestamp_ms: number;
  bytes: number[];
}

export type PacketFilter = "All" | "Tx" | "Rx";
export const PACKET_FILTERS: readonly PacketFilter[] = ["All", "Tx", "Rx"];

export const KEPT_PACKETS = 500;

const ENCAP_COMMAND_NAMES: ReadonlyMap<number, string> = new Map([
  [0x63, "ListIdentity"],
  [0x65, "RegisterSession"],
  [0x66, "UnregisterSession"],
  [0x6f, "SendRRData"],
  [0x70, "SendUnitData"],
]);

export function encapCommandName(code: number): string {
  return ENCAP_COMMAND_NAMES.get(code) ?? `0x${code.toString(16)}`;
}

// The last KEPT_PACKETS of the list with `records` appended, in one copy.
export function keepPackets(kept: readonly PacketRecord[], records: readonly PacketRecord[]): PacketRecord[] {
  if (records.length >= KEPT_PACKETS) return records.slice(records.length - KEPT_PACKETS);
  const drop = Math.max(0, kept.length + records.length - KEPT_PACKETS);
  return kept.slice(drop).concat(records);
}

export function filterPackets(kept: readonly PacketRecord[], filter: PacketFilter): readonly PacketRecord[] {
  return filter === "All" ? kept : kept.filter((p) => p.direction === filter);
}

function csvField(value: unknown): string {
  const text = value == null ? "" : String(value);
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const CSV_COLUMNS = ["timestamp_ms", "time", "direction", "command", "command_hex", "session", "size_bytes", "hex"];

export function packetsCsv(frames: readonly PacketRecord[]): string {
  const lines = [CSV_COLUMNS.join(",")];
  for (const f of frames) {
    lines.push(
      [
        f.timestamp_ms,
        formatClockTimeMs(f.timestamp_ms),
        f.direction,
        encapCommandName(f.command),
        `0x${f.command.toString(16).padStart(4, "0")}`,
        f.session,
        f.bytes.length,
        hexBytes(f.bytes),
      ]
        .map(csvField)
        .join(","),
    );
  }
  return lines.join("\n");
}

export function packetsFileName(nowMs: number): string {
  return `enip-packets-${fileTimeStamp(nowMs)}.csv`;
}
