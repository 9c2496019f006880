import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

// Which rows of a long list are in view. Only those (and a few either side)
// are drawn; spacers of the right height stand for the rest, so the DOM stays
// the same size at 10 rows and at 10,000. Rows are taken to be of one height,
// measured from a drawn row.
export interface RowWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

// Before layout (or while hidden) the viewport is unknown: assume a tall one.
export const UNMEASURED_VIEWPORT_PX = 1000;
const OVERSCAN = 8;

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    // jsdom leaves overflow-y unexpanded from the shorthand.
    const overflow = style.overflowY === "visible" ? style.overflow : style.overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

export function rowWindow(count: number, rowHeight: number, viewTop: number, viewHeight: number): RowWindow {
  const h = Math.max(1, rowHeight);
  const start = Math.min(count, Math.max(0, Math.floor(viewTop / h) - OVERSCAN));
  const end = Math.min(count, Math.max(start, Math.ceil((viewTop + viewHeight) / h) + OVERSCAN));
  return { start, end, before: start * h, after: (count - end) * h };
}

// list: the element the rows sit in (a tbody, a ul); its nearest scrolling
// ancestor is the viewport.
export function useVirtualRows(list: RefObject<HTMLElement | null>, count: number, estimatedRowHeight: number): RowWindow {
  const rowHeight = useRef(estimatedRowHeight);
  const [view, setView] = useState({ top: 0, height: UNMEASURED_VIEWPORT_PX, rowHeight: estimatedRowHeight });

  const measure = useCallback(() => {
    const el = list.current;
    const scroller = scrollParent(el);
    if (!el || !scroller) return;
    const listTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const height = scroller.clientHeight || UNMEASURED_VIEWPORT_PX;
    const top = scroller.scrollTop - listTop;
    setView((v) => (v.top === top && v.height === height && v.rowHeight === rowHeight.current ? v : { top, height, rowHeight: rowHeight.current }));
  }, [list]);

  useEffect(() => {
    const scroller = scrollParent(list.current);
    if (!scroller) return undefined;
    scroller.addEventListener("scroll", measure, { passive: true });
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(scroller);
    measure();
    return () => {
      scroller.removeEventListener("scroll", measure);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [list, measure]);

  // A drawn row gives the real height (fonts and the compact rules change it).
  useLayoutEffect(() => {
    const row = list.current?.querySelector<HTMLElement>("[data-row]");
    const h = row?.offsetHeight ?? 0;
    if (h > 0 && h !== rowHeight.current) {
      rowHeight.current = h;
      measure();
    }
  });

  return rowWindow(count, view.rowHeight, view.top, view.height);
}
