import { useEffect, useRef, type CSSProperties, type ReactNode, type RefObject } from "react";
import { cardShadow } from "./cardShadow";
import { focusables } from "./focusHandover";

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

// Keyboard use of an open dialog: Tab and Shift+Tab stay inside it, Escape
// closes it, and the focus goes back to what had it before the dialog opened.
// The dialog's own autofocus wins; without one the first control gets it.
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, onClose: () => void) {
  const close = useRef(onClose);
  close.current = onClose;
  // Read while rendering: the dialog's children may take the focus in their effects.
  const openedBy = useRef<Element | null | undefined>(undefined);
  if (openedBy.current === undefined) openedBy.current = document.activeElement;
  useEffect(() => {
    const opener = openedBy.current instanceof HTMLElement ? openedBy.current : null;
    const root = dialog.current;
    if (root && !root.contains(document.activeElement)) (focusables(root)[0] ?? root).focus();
    const onKey = (e: KeyboardEvent) => {
      const el = dialog.current;
      if (!el) return;
      if (e.key === "Escape") {
        // Only the dialog drawn last answers: it is the one on top.
        const open = document.querySelectorAll("[data-dialog-focus]");
        if (open[open.length - 1] !== el) return;
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== "Tab") return;
      const list = focusables(el);
      if (list.length === 0) {
        e.preventDefault();
        el.focus();
        return;
      }
      const first = list[0];
      const last = list[list.length - 1];
      const inside = el.contains(document.activeElement);
      if (e.shiftKey && (document.activeElement === first || !inside)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (opener?.isConnected) opener.focus();
    };
  }, [dialog]);
}

// The dimmed backdrop and the card every tool dialog draws itself in. A click
// on the backdrop or Escape closes it.
export function Modal({ onClose, size, label, testId, children }: ModalProps) {
  const cardRef = useRef<HTMLDivElement>(null);
  useDialogFocus(cardRef, onClose);
  const shadow = cardShadow();
  const card: CSSProperties = {
    width: size.width,
    maxWidth: size.maxWidth,
    maxHeight: size.maxHeight,
    padding: size.padding,
    gap: size.gap,
    background: "var(--card)",
    border: "1px solid var(--border)",
    borderRadius: 12,
    ...shadow.card,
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
      <div
        ref={cardRef}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-testid={testId}
        data-dialog-focus
        tabIndex={-1}
        style={card}
        onClick={(e) => e.stopPropagation()}
      >
        {shadow.layer && <div aria-hidden data-testid="modal-shadow" style={shadow.layer} />}
        {children}
      </div>
    </div>
  );
}

// The title row most dialogs start with: title at the left, "Close" at the right.
export function ModalHeader({
  title,
  onClose,
  closeTestId,
  children,
}: {
  title: ReactNode;
  onClose: () => void;
  closeTestId?: string;
  children?: ReactNode;
}) {
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 8 }}>
      <h2 style={{ fontSize: 14, fontWeight: 600, color: "var(--text)" }}>{title}</h2>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        {children}
        <button
          type="button"
          data-testid={closeTestId}
          onClick={onClose}
          style={{ fontSize: 11, padding: "3px 10px", borderRadius: 6, border: "1px solid var(--border)", color: "var(--text-muted)" }}
        >
          Close
        </button>
      </div>
    </div>
  );
}
