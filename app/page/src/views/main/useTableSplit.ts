import { useCallback, useEffect, useRef, useState } from "react";

export const TABLE_MIN = 80;
// The log pane keeps its tabs, its header strip and a few rows in view.
export const LOWER_PANE_MIN = 120;

// The height of the tag table above the log pane. The two share the main area:
// the table may take what the pane leaves above its minimum, and the limit is
// applied again when the window changes size.
export function useTableSplit(initial: number) {
  const [height, setHeight] = useState(initial);
  const tableBox = useRef<HTMLDivElement>(null);
  const lowerPane = useRef<HTMLDivElement>(null);

  const limit = useCallback((h: number) => {
    const shared = (tableBox.current?.offsetHeight ?? 0) + (lowerPane.current?.offsetHeight ?? 0);
    const max = shared > 0 ? Math.max(TABLE_MIN, shared - LOWER_PANE_MIN) : Infinity;
    return Math.min(max, Math.max(TABLE_MIN, h));
  }, []);

  useEffect(() => {
    const onResize = () => setHeight((h) => limit(h));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [limit]);

  const resize = useCallback((h: number) => setHeight(limit(h)), [limit]);
  return { height, resize, tableBox, lowerPane };
}
