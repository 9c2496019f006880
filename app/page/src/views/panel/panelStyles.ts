import type { CSSProperties } from "react";

export const card: CSSProperties = {
  background: "var(--card)",
  border: "1px solid var(--border)",
  borderRadius: 10,
  padding: 12,
};

export const groupTitle: CSSProperties = {
  fontSize: 10,
  fontWeight: 600,
  textTransform: "uppercase",
  letterSpacing: "0.06em",
  color: "var(--text-muted)",
  marginTop: 14,
  marginBottom: 8,
};

export const cardKey: CSSProperties = { fontSize: 10, color: "var(--text-muted)", marginBottom: 4 };

export const bigValue: CSSProperties = { fontSize: 20, fontWeight: 700, color: "var(--accent)", fontVariantNumeric: "tabular-nums" };

export const twoColumns: CSSProperties = { display: "grid", gridTemplateColumns: "1fr 1fr", gap: 8 };
