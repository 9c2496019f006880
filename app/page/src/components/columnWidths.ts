// Column widths a user sets by dragging a header's right edge, and the width
// that fits a column's drawn cells (a double click on the edge).
import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";

export const MIN_COLUMN_PX = 40;
// Room a column without a width keeps when the others are widened past the box.
export const FREE_COLUMN_MIN_PX = 120;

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
