import { describe, expect, it } from "vitest";
import { formatClockTimeMs } from "./format";
import { KEPT_PACKETS, encapCommandName, filterPackets, keepPackets, packetsCsv, packetsFileName, type PacketRecord } from "./packets";

const T0 = new Date(2026, 11, 14, 9, 5, 7, 42).getTime();

function packet(over: Partial<PacketRecord> = {}): PacketRecord {
  return { direction: "Tx", command: 0x6f, session: 0x1d, timestamp_ms: T0, bytes: [0x6f, 0x00, 0x1a, 0xff], ...over };
}

describe("packet records", () => {
  it.each([
    [0x63, "ListIdentity"],
    [0x65, "RegisterSession"],
    [0x66, "UnregisterSession"],
    [0x6f, "SendRRData"],
    [0x70, "SendUnitData"],
    [0x04, "0x4"],
    [0xab, "0xab"],
  ])("names command %i %s", (code, name) => {
    expect(encapCommandName(code)).toBe(name);
  });

  it("keeps the last 500, dropping the oldest", () => {
    let kept: PacketRecord[] = [];
    for (let i = 0; i <= KEPT_PACKETS; i++) kept = keepPackets(kept, [packet({ session: i })]);
    expect(kept).toHaveLength(500);
    expect(kept[0].session).toBe(1);
    expect(kept[499].session).toBe(500);
  });

  it.each([
    // kept, arriving at once: the first and last session kept
    [0, 3, [0, 2]],
    [499, 2, [1, 500]],
    [200, 624, [324, 823]],
    [500, 500, [500, 999]],
  ])("%i kept and %i arriving at once keep the last 500 in order", (before, arriving, [first, last]) => {
    const numbered = (from: number, n: number) => Array.from({ length: n }, (_, i) => packet({ session: from + i }));
    const kept = keepPackets(numbered(0, before), numbered(before, arriving));
    expect(kept).toHaveLength(Math.min(KEPT_PACKETS, before + arriving));
    expect([kept[0].session, kept.at(-1)!.session]).toEqual([first, last]);
    expect(kept.every((p, i) => i === 0 || p.session === kept[i - 1].session + 1)).toBe(true);
  });

  it("filters by direction", () => {
    const kept = [packet(), packet({ direction: "Rx" }), packet()];
    expect(filterPackets(kept, "All")).toHaveLength(3);
    expect(filterPackets(kept, "Tx")).toHaveLength(2);
    expect(filterPackets(kept, "Rx").map((p) => p.direction)).toEqual(["Rx"]);
  });
});

describe("packet CSV", () => {
  it("writes the exact text: header, one unquoted line per frame, no final line feed", () => {
    const t = formatClockTimeMs(T0);
    expect(
      packetsCsv([packet(), packet({ direction: "Rx", command: 4, session: 4294967295, timestamp_ms: T0 + 1, bytes: [] })]),
    ).toBe(
      [
        "timestamp_ms,time,direction,command,command_hex,session,size_bytes,hex",
        `${T0},${t},Tx,SendRRData,0x006f,29,4,6f 00 1a ff`,
        `${T0 + 1},${formatClockTimeMs(T0 + 1)},Rx,0x4,0x0004,4294967295,0,`,
      ].join("\n"),
    );
  });

  it("names the file for the UTC second", () => {
    expect(packetsFileName(Date.UTC(2026, 11, 14, 16, 45, 3, 999))).toBe("enip-packets-2026-12-14T16-45-03.csv");
  });
});
