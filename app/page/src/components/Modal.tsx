import type { CSSProperties, ReactNode } from "react";

export interface ModalSize {
  width: string;
  maxWidth: number;
  maxHeight?: string;
  padding: number;
  gap?: number;
}

// Sizes of the dialogs that sit in the frame, by component name.
export const MODAL_SIZES = {
  DiscoverDialog: { width: "92%", maxWidth: 760, maxHeight: "82vh", padding: 20, gap: 12 },
  IdentityDialog: { width: "92%", maxWidth: 420, padding: 20 },
  CustomDecodersDialog: { width: "94%", maxWidth: 720, maxHeight: "84vh", padding: 20, gap: 12 },
  CipObjectBrowser: { width: "94%", maxWidth: 640, maxHeight: "86vh", padding: 20, gap: 12 },
  PacketLogger: { width: "92%", maxWidth: 720, maxHeight: "86vh", padding: 16, gap: 10 },
  EdsImportDialog: { width: "90%", maxWidth: 460, padding: 20, gap: 12 },
  ImplicitIoDialog: { width: "94%", maxWidth: 680, maxHeight: "86vh", padding: 20, gap: 12 },
} satisfies Record<string, ModalSize>;

interface ModalProps {
  onClose: () => void;
  size: ModalSize;
  // The dialog's accessible name.
  label: string;
  testId?: string;
  children: ReactNode;
}

// The dimmed backdrop and the card every tool dialog draws itself in. Only a
// click on the backdrop closes; no key does.
export function Modal({ onClose, size, label, testId, children }: ModalProps) {
  const card: CSSProperties = {
    width: size.width,
    maxWidth: size.maxWidth,
    maxHeight: size.maxHeight,
    padding: size.padding,
    gap: size.gap,
    background: "var(--card)",
    border: "1px solid var(--border)",
    borderRadius: 12,
    boxShadow: "0 8px 32px rgba(0, 0, 0, 0.4)",
    display: "flex",
    flexDirection: "column",
    minHeight: 0,
  };
  return (
    <div
      data-testid="modal-backdrop"
      onClick={onClose}
      style={{
        position: "fixed",
        inset: 0,
        background: "rgba(0, 0, 0, 0.5)",
        zIndex: 9999,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={label} data-testid={testId} style={card} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

// The title row most dialogs start with: title at the left, "Close" at the right.
export function ModalHeader({ title, onClose, children }: { title: string; onClose: () => void; children?: ReactNode }) {
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 8 }}>
      <h2 style={{ fontSize: 14, fontWeight: 600, color: "var(--text)" }}>{title}</h2>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        {children}
        <button
          type="button"
          onClick={onClose}
          style={{ fontSize: 11, padding: "3px 10px", borderRadius: 6, border: "1px solid var(--border)", color: "var(--text-muted)" }}
        >
          Close
        </button>
      </div>
    </div>
  );
}
