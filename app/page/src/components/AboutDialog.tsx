import { Modal } from "./Modal";

// Above every other dialog: it is drawn after them in the main window.
export const ABOUT_SIZE = { width: "90%", maxWidth: 360, padding: 24 };

const strong = { fontWeight: 600, color: "var(--text)" } as const;

// What the program is; opened from the top bar's Info button.
export function AboutDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal onClose={onClose} size={ABOUT_SIZE} label="About Tarnwick" testId="about-dialog">
      <h2 style={{ fontSize: 15, fontWeight: 600, color: "var(--text)", marginBottom: 12 }}>Tarnwick</h2>
      <p data-testid="about-body" style={{ fontSize: 12, color: "var(--text-dim)", lineHeight: 1.6, marginBottom: 16 }}>
        Browse and interact with CIP tags on Allen-Bradley PLCs.
        <br />
        <br />
        <strong style={strong}>Scanner Mode</strong>
        <br />
        Connect to a PLC to browse and read/write tags.
        <br />
        <br />
        <strong style={strong}>Adapter Mode</strong>
        <br />
        Run an EtherNet/IP server to simulate a PLC. Other clients can browse and read/write tags.
        <br />
        <br />
        <span style={{ color: "var(--text-muted)" }}>Part of the </span>
        <strong style={{ fontWeight: 600, color: "var(--accent)" }}>Quenmar</strong>
        <span style={{ color: "var(--text-muted)" }}> suite by </span>
        <strong style={strong}>Brenlow</strong>
      </p>
      <button
        type="button"
        data-testid="about-close"
        onClick={onClose}
        style={{
          width: "100%",
          padding: "7px 16px",
          borderRadius: 6,
          border: "1px solid var(--border)",
          background: "var(--card)",
          color: "var(--text-dim)",
          fontSize: 12,
          fontWeight: 500,
        }}
      >
        Close
      </button>
    </Modal>
  );
}
