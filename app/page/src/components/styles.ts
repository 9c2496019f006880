import type { CSSProperties } from "react";

// Shared inline style records; colours are always theme variables.
export const MONO = '"SF Mono", "JetBrains Mono", Menlo, monospace';

export const sectionTitle: CSSProperties = {
  fontSize: 11,
  fontWeight: 600,
  textTransform: "uppercase",
  letterSpacing: "0.05em",
  color: "var(--text-muted)",
  marginBottom: 12,
  paddingBottom: 8,
  borderBottom: "1px solid var(--border)",
};

export const fieldLabel: CSSProperties = {
  display: "block",
  fontSize: 10,
  textTransform: "uppercase",
  letterSpacing: "0.04em",
  color: "var(--text-muted)",
  marginBottom: 3,
};

// backgroundColor, not background: on a select the stylesheet draws the chevron as
// a background image, which the shorthand would wipe out.
export const fieldInput: CSSProperties = {
  width: "100%",
  backgroundColor: "var(--input-bg)",
  border: "1px solid var(--border)",
  borderRadius: 6,
  padding: "5px 8px",
  fontSize: 12,
  color: "var(--text)",
};

// A select beside the inputs: room at the right for the stylesheet's chevron.
export const fieldSelect: CSSProperties = { ...fieldInput, paddingRight: 28 };

export const primaryButton: CSSProperties = {
  width: "100%",
  padding: "6px 0",
  borderRadius: 6,
  border: "1px solid var(--accent)",
  background: "var(--accent)",
  color: "var(--on-accent)",
  fontSize: 11,
  fontWeight: 600,
};

export const toolButton: CSSProperties = {
  padding: "6px 8px",
  borderRadius: 6,
  border: "1px solid var(--border)",
  background: "transparent",
  color: "var(--text-muted)",
  fontSize: 11,
  fontWeight: 600,
};

export function smallToggle(active: boolean, padding = "3px 10px"): CSSProperties {
  return {
    padding,
    borderRadius: 5,
    fontSize: 10,
    fontWeight: 600,
    letterSpacing: "0.04em",
    border: active ? "1px solid var(--accent)" : "1px solid var(--border)",
    background: active ? "var(--accent)" : "transparent",
    color: active ? "var(--on-accent)" : "var(--text-muted)",
  };
}

// The update banner stays dark in both themes: its texts are light, whatever the
// theme's own text colours are (a light theme's muted grey reads 2.95:1 on it).
export const BANNER = { ground: "#1a1a2e", text: "#ffffff", muted: "#a1a1aa" } as const;
