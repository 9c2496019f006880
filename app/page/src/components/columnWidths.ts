// Column widths a user sets by dragging a header's right edge, and the width
// that fits a column's drawn cells (a double click on the edge).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";

export const MIN_COLUMN_PX = 40;
// Room a column without a width keeps when the others are widened past the box.
export const FREE_COLUMN_MIN_PX = 120;

// The widths drawn in a box of `room` px: where the wanted widths do not fit,
// the columns widened past their own width give the excess back, in proportion
// to what they were widened by, so the columns after them stay in view. A box
// not measured yet (room 0) or too narrow for the own widths draws them as wanted.
export function fitWidths(wanted: readonly number[], own: readonly number[], room: number): number[] {
  const over = wanted.reduce((sum, w) => sum + w, 0) - room;
  const extra = wanted.map((w, i) => Math.max(0, w - own[i]));
  const widened = extra.reduce((sum, e) => sum + e, 0);
  if (room <= 0 || over <= 0 || widened === 0) return [...wanted];
  const giveBack = Math.min(over, widened);
  return wanted.map((w, i) => Math.max(own[i], Math.floor(w - (extra[i] * giveBack) / widened)));
}

// The inner width of a scrolling box, followed as it changes; 0 until measured.
export function useBoxWidth(box: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return undefined;
    const measure = () => setWidth(el.clientWidth);
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [box]);
  return width;
}

// What a cell's content needs, uncut: a middle-cut name is measured by its parts,
// which each clip themselves.
function contentWidth(el: Element): number {
  if (el.classList.contains("cut-middle")) return [...el.children].reduce((sum, part) => sum + part.scrollWidth, 0);
  return el.scrollWidth;
}

function padding(el: Element): number {
  const style = getComputedStyle(el);
  return (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
}

// The width that shows the header label and every drawn cell of the column whole.
export function fitColumnWidth(table: HTMLTableElement, key: string): number {
  let width = MIN_COLUMN_PX;
  const th = table.querySelector(`th[data-column="${key}"]`);
  if (th) {
    const parts = [...th.querySelectorAll("[data-label], [data-sort-mark]")];
    width = Math.max(width, parts.reduce((sum, part) => sum + part.scrollWidth, 0) + padding(th) + 8);
  }
  for (const td of table.querySelectorAll(`td[data-column="${key}"]`)) {
    const inner = [...td.children].reduce((sum, child) => sum + contentWidth(child), 0);
    width = Math.max(width, inner + padding(td));
  }
  return Math.ceil(width) + 1;
}

// Dragging an edge: moves anywhere in the window set the width, releasing ends
// it. `dragged` holds while the click the release makes is still to come, so
// that click does not sort the column (the click handler clears it).
export function useColumnDrag(setWidth: (key: string, px: number) => void) {
  const drag = useRef<{ key: string; x: number; width: number } | null>(null);
  const dragged = useRef(false);
  const stop = useRef<(() => void) | null>(null);

  useEffect(() => () => stop.current?.(), []);

  const start = useCallback(
    (key: string, e: ReactMouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const th = (e.currentTarget as HTMLElement).closest("th");
      drag.current = { key, x: e.clientX, width: th?.getBoundingClientRect().width ?? MIN_COLUMN_PX };
      dragged.current = true;
      const onMove = (m: MouseEvent) => {
        const d = drag.current;
        if (d) setWidth(d.key, Math.max(MIN_COLUMN_PX, Math.round(d.width + m.clientX - d.x)));
      };
      // Released over the header, the click that follows is the drag's; released
      // elsewhere, no click comes.
      const onUp = (u: MouseEvent) => {
        // The release is where the drag ends, even when the last moves were
        // merged away or came too late.
        if (Number.isFinite(u.clientX)) onMove(u);
        stop.current?.();
        dragged.current = u.target instanceof Node && (th?.contains(u.target) ?? false);
      };
      stop.current = () => {
        drag.current = null;
        window.removeEventListener("mousemove", onMove);
        window.removeEventListener("mouseup", onUp);
        stop.current = null;
      };
      window.addEventListener("mousemove", onMove);
      window.addEventListener("mouseup", onUp);
    },
    [setWidth],
  );

  return { start, dragged };
}
