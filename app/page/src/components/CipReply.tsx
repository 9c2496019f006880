import type { CSSProperties } from "react";
import { describeBytes } from "../lib/cipConsole";
import { decodeWithDecoder, type DecoderDefinition } from "../lib/decoders";
import { HexDump } from "./HexDump";
import { MONO } from "./styles";

// What the console can send, and what it cannot: only Set Attr carries data.
export const CONSOLE_TIP =
  "Tip: Send, Get Attr and Get All carry no request data; only Set Attr (0x10) sends the write data above. Services that need a request body, such as ForwardOpen (0x54), ForwardClose (0x4E) or ReadTag (0x4C), cannot be sent from the console; the IO tool opens an implicit I/O connection.";

const cell: CSSProperties = { padding: "2px 8px", borderBottom: "1px solid var(--border)" };

// One reply of the console three ways: a guess at its type, the fields of the
// chosen decoder, and the bytes.
export function CipReply({ reply, decoder }: { reply: readonly number[]; decoder: DecoderDefinition | null }) {
  const rows = decoder ? decodeWithDecoder(reply, decoder.fields) : [];
  return (
    <>
      <p data-testid="console-tip" style={{ fontSize: 10, color: "var(--text-dim)" }}>
        {CONSOLE_TIP}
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
