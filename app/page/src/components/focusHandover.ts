// When a control gives way to another (Connect to Disconnect, Start to Stop, a
// banner going), the focus it held goes to the control that took its place or
// to the nearest one that stays, never to the page's body, so a keyboard user
// goes on from where they were.
import { useLayoutEffect, type RefObject } from "react";

export const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0);
}

// Focus the page lost: on the body, on nothing, on an element that is gone or
// was disabled under it (the engine moves it to the body only later).
function focusLost(): boolean {
  const el = document.activeElement;
  if (!el || el === document.body || !el.isConnected) return true;
  return (el as HTMLButtonElement).disabled === true;
}

// The first control after `from` in the page's order, else the last one before it.
export function nearestFocusable(from: Element): HTMLElement | null {
  const all = focusables(document);
  const after = all.find((el) => !from.contains(el) && (from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0);
  if (after) return after;
  const before = all.filter((el) => !from.contains(el) && (from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING) !== 0);
  return before.at(-1) ?? null;
}

// Moves the focus out of `leaving` before it goes, when it holds the focus.
export function handFocusOn(leaving: Element | null): void {
  if (leaving?.contains(document.activeElement)) nearestFocusable(leaving)?.focus();
}

// Focus inside `slot` that a redraw took away goes to `pick()` (by default the
// slot's first control), else to the nearest control beyond the slot. Where the
// focus was is read while drawing, before the change lands.
export function useFocusHandover(slot: RefObject<HTMLElement | null>, pick?: (slot: HTMLElement) => HTMLElement | null | undefined) {
  const held = slot.current?.contains(document.activeElement) ?? false;
  useLayoutEffect(() => {
    const el = slot.current;
    if (!held || !el || !focusLost()) return;
    (pick?.(el) ?? focusables(el)[0] ?? nearestFocusable(el))?.focus();
  });
}

// A busy button keeps the focus: it says it is disabled and ignores clicks,
// where the disabled attribute would throw the focus out of it.
export function busyButton(busy: boolean, onClick: () => void) {
  return {
    "aria-disabled": busy || undefined,
    onClick: () => {
      if (!busy) onClick();
    },
  };
}
