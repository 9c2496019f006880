import type { CSSProperties } from "react";
import { describeBytes } from "../lib/cipConsole";
import { decodeWithDecoder, type DecoderDefinition } from "../lib/decoders";
import { HexDump } from "./HexDump";
import { MONO } from "./styles";

const cell: CSSProperties = { padding: "2px 8px", borderBottom: "1px solid var(--border)" };

// One reply of the console three ways: a guess at its type, the fields of the
// chosen decoder, and the bytes.
export function CipReply({ reply, decoder }: { reply: readonly number[]; decoder: DecoderDefinition | null }) {
  const rows = decoder ? decodeWithDecoder(reply, decoder.fields) : [];
  return (
    <>
      <p style={{ fontSize: 10, color: "var(--text-dim)" }}>
        Tip: ForwardOpen (0x54) / ForwardClose (0x4E) target Connection Manager (class 0x06, instance 1); supply the ForwardOpen body as hex above.
        Cyclic IO (SendUnitData 0x0070) needs a device-specific pump.
      </p>
      <p data-testid="console-describe" style={{ fontSize: 11, color: "var(--text-muted)" }}>
        {`${reply.length} byte(s) · ${describeBytes(reply)}`}
      </p>
      {rows.length > 0 && (
        <table data-testid="console-decoded" style={{ fontSize: 11, borderCollapse: "collapse" }}>
          <thead>
            <tr style={{ color: "var(--text-muted)", textAlign: "left", fontSize: 10, textTransform: "uppercase" }}>
              {["Offset", "Field", "Type", "Value"].map((h) => (
                <th key={h} style={cell}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i}>
                <td style={{ ...cell, fontFamily: MONO }}>{r.offset}</td>
                <td style={cell}>{r.name}</td>
                <td style={{ ...cell, color: "var(--text-muted)" }}>{r.type}</td>
                <td style={{ ...cell, fontFamily: MONO, color: "var(--accent)" }}>{r.value}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <HexDump data={reply} />
    </>
  );
}
