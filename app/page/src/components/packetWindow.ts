// Which rows of the packet list are drawn: those in view and a few either
// side. Rows are of one height; the expanded frame's hex dump follows its row.
export const PACKET_ROW_PX = 21;
const OVERSCAN = 8;

export interface PacketWindow {
  start: number;
  end: number;
  // Heights of the spacers that stand for the rows before and after.
  before: number;
  after: number;
}

// `expanded`: the index of the expanded row, or -1; `dumpPx`: its dump's height.
export function packetWindow(count: number, expanded: number, dumpPx: number, top: number, height: number): PacketWindow {
  const dump = expanded >= 0 && expanded < count ? dumpPx : 0;
  const yOf = (i: number) => i * PACKET_ROW_PX + (dump > 0 && i > expanded ? dump : 0);
  const rowAt = (y: number) => {
    if (dump === 0 || y < (expanded + 1) * PACKET_ROW_PX) return Math.floor(y / PACKET_ROW_PX);
    return Math.max(expanded, Math.floor((y - dump) / PACKET_ROW_PX));
  };
  const start = Math.min(count, Math.max(0, rowAt(Math.max(0, top)) - OVERSCAN));
  const end = Math.min(count, Math.max(start, rowAt(Math.max(0, top + height)) + 1 + OVERSCAN));
  return { start, end, before: yOf(start), after: count * PACKET_ROW_PX + dump - yOf(end) };
}
