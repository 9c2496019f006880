import { useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTableSplit } from "./useTableSplit";

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 400;

type Drag = { kind: "left" | "table"; start: number; size: number } | null;

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

// The sidebar's width and the table's height, and the drag of their handles:
// moves anywhere in the window resize, releasing anywhere ends it.
export function usePaneDrag() {
  const [sidebarWidth, setSidebarWidth] = useState(260);
  const split = useTableSplit(300);
  const [drag, setDrag] = useState<Drag>(null);

  useEffect(() => {
    if (!drag) return undefined;
    const onMove = (e: MouseEvent) => {
      if (drag.kind === "left") setSidebarWidth(clamp(drag.size + e.clientX - drag.start, SIDEBAR_MIN, SIDEBAR_MAX));
      else split.resize(drag.size + e.clientY - drag.start);
    };
    const onUp = () => setDrag(null);
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [drag, split.resize]);

  const startDrag = (kind: "left" | "table") => (e: ReactMouseEvent) =>
    setDrag(kind === "left" ? { kind, start: e.clientX, size: sidebarWidth } : { kind, start: e.clientY, size: split.height });

  return { sidebarWidth, split, dragging: drag?.kind ?? null, startDrag };
}

export type PaneDrag = ReturnType<typeof usePaneDrag>;
