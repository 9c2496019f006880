import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTableSplit } from "./useTableSplit";

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 400;

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

// The sidebar's width and the table's height, and the drag of their handles:
// moves anywhere in the window resize, releasing anywhere ends it.
export function usePaneDrag() {
  const [sidebarWidth, setSidebarWidth] = useState(260);
  const split = useTableSplit(300);
  const [dragging, setDragging] = useState<"left" | "table" | null>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  // The window's listeners are in place before the press's handler returns: a
  // move that follows at once (a quick drag, a busy page) is not lost waiting
  // for a render.
  const startDrag = (kind: "left" | "table") => (e: ReactMouseEvent) => {
    stop.current?.();
    const start = kind === "left" ? e.clientX : e.clientY;
    const size = kind === "left" ? sidebarWidth : split.height;
    const resize = split.resize;
    const onMove = (m: MouseEvent) => {
      if (kind === "left") setSidebarWidth(clamp(size + m.clientX - start, SIDEBAR_MIN, SIDEBAR_MAX));
      else resize(size + m.clientY - start);
    };
    // The release is where the drag ends, even when the last moves were merged
    // away or came too late.
    const onUp = (u: MouseEvent) => {
      if (Number.isFinite(kind === "left" ? u.clientX : u.clientY)) onMove(u);
      stop.current?.();
    };
    stop.current = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      stop.current = null;
      setDragging(null);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    setDragging(kind);
  };

  return { sidebarWidth, split, dragging, startDrag };
}

export type PaneDrag = ReturnType<typeof usePaneDrag>;
