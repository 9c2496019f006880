import type { CSSProperties } from "react";
import { hexBytes } from "../lib/format";
import { MONO } from "./styles";

export interface HexRow {
  offset: string;
  hex: string;
  ascii: string;
}

const BYTES_PER_ROW = 16;
const HEX_WIDTH = BYTES_PER_ROW * 3 - 1;

export function hexDumpRows(data: readonly number[]): HexRow[] {
  const rows: HexRow[] = [];
  for (let start = 0; start < data.length; start += BYTES_PER_ROW) {
    const run = data.slice(start, start + BYTES_PER_ROW);
    rows.push({
      offset: start.toString(16).toUpperCase().padStart(8, "0"),
      hex: hexBytes(run).padEnd(HEX_WIDTH, " "),
      ascii: run.map((b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : "·")).join(""),
    });
  }
  return rows;
}

const head: CSSProperties = {
  padding: "6px 10px",
  fontSize: 10,
  fontWeight: 600,
  textTransform: "uppercase",
  letterSpacing: "0.05em",
  borderBottom: "1px solid var(--border)",
  background: "var(--card)",
  textAlign: "left",
  position: "sticky",
  top: 0,
};

const cell: CSSProperties = { padding: "2px 10px", fontSize: 11, borderBottom: "1px solid var(--border)", whiteSpace: "pre" };

export function HexDump({ data }: { data: readonly number[] }) {
  const rows = hexDumpRows(data);
  return (
    <div data-testid="hex-dump" style={{ overflow: "auto", fontFamily: MONO, fontSize: 11 }}>
      <table style={{ borderCollapse: "collapse", width: "100%" }}>
        <thead>
          <tr>
            <th style={{ ...head, width: 80 }}>Offset</th>
            <th style={head}>Hex</th>
            <th style={{ ...head, width: 140 }}>ASCII</th>
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={3} style={{ textAlign: "center", color: "var(--text-muted)", fontSize: 13, padding: 32 }}>
                No data
              </td>
            </tr>
          ) : (
            rows.map((r) => (
              <tr key={r.offset}>
                <td style={{ ...cell, color: "var(--text-muted)" }}>{r.offset}</td>
                <td style={{ ...cell, color: "var(--text)" }}>{r.hex}</td>
                <td style={{ ...cell, color: "var(--text-dim)" }}>{r.ascii}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
