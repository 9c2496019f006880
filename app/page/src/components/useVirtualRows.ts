import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

// Which rows of a long list are in view. Only those (and a few either side)
// are drawn; spacers of the right height stand for the rest, so the DOM stays
// the same size at 10 rows and at 10,000. Rows are taken to be of one height,
// measured from the drawn rows.
export interface RowWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

// Before layout (or while hidden) the viewport is unknown: assume a tall one.
export const UNMEASURED_VIEWPORT_PX = 1000;
const OVERSCAN = 8;

export function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    // jsdom leaves overflow-y unexpanded from the shorthand.
    const overflow = style.overflowY === "visible" ? style.overflow : style.overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

export function rowWindow(count: number, rowHeight: number, viewTop: number, viewHeight: number, overscan = OVERSCAN): RowWindow {
  const h = Math.max(1, rowHeight);
  const start = Math.min(count, Math.max(0, Math.floor(viewTop / h) - overscan));
  const end = Math.min(count, Math.max(start, Math.ceil((viewTop + viewHeight) / h) + overscan));
  return { start, end, before: start * h, after: (count - end) * h };
}

// Whether the drawn window still serves a view: every row in view is drawn,
// with a couple to spare where the list goes on. A scroll inside that margin
// redraws nothing.
const SPARE = 2;
export function windowHolds(shown: RowWindow, count: number, rowHeight: number, viewTop: number, viewHeight: number): boolean {
  const h = Math.max(1, rowHeight);
  const first = Math.max(0, Math.floor(viewTop / h));
  const last = Math.min(count, Math.ceil((viewTop + viewHeight) / h));
  return (shown.start <= first - SPARE || shown.start === 0) && (shown.end >= last + SPARE || shown.end === count);
}

// The mean height of the rows drawn in `list` (its [data-row] elements), or 0
// when none is drawn or laid out.
export function meanRowHeight(list: HTMLElement | null): number {
  const rows = list?.querySelectorAll<HTMLElement>("[data-row]");
  if (!rows || rows.length === 0) return 0;
  const span = rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top;
  return span / rows.length;
}

// list: the element the rows sit in (a tbody, a ul); its nearest scrolling
// ancestor is the viewport.
export function useVirtualRows(list: RefObject<HTMLElement | null>, count: number, estimatedRowHeight: number): RowWindow {
  const rowHeight = useRef(estimatedRowHeight);
  const [view, setView] = useState({ top: 0, height: UNMEASURED_VIEWPORT_PX, rowHeight: estimatedRowHeight });
  const latest = useRef({ count, shown: rowWindow(count, view.rowHeight, view.top, view.height) });

  const measure = useCallback((fromScroll: boolean) => {
    const el = list.current;
    const scroller = scrollParent(el);
    if (!el || !scroller) return;
    const listTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const height = scroller.clientHeight || UNMEASURED_VIEWPORT_PX;
    const top = scroller.scrollTop - listTop;
    const h = rowHeight.current;
    const { count: n, shown } = latest.current;
    if (fromScroll) {
      if (windowHolds(shown, n, h, top, height)) return;
      // Drawn before this frame is painted, so a fast scroll shows rows, not the spacer.
      flushSync(() => setView({ top, height, rowHeight: h }));
      return;
    }
    setView((v) => (v.top === top && v.height === height && v.rowHeight === h ? v : { top, height, rowHeight: h }));
  }, [list]);

  useEffect(() => {
    const scroller = scrollParent(list.current);
    if (!scroller) return undefined;
    const onScroll = () => measure(true);
    const onResize = () => measure(false);
    scroller.addEventListener("scroll", onScroll, { passive: true });
    window.addEventListener("resize", onResize);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(onResize) : null;
    observer?.observe(scroller);
    measure(false);
    return () => {
      scroller.removeEventListener("scroll", onScroll);
      window.removeEventListener("resize", onResize);
      observer?.disconnect();
    };
  }, [list, measure]);

  const shown = rowWindow(count, view.rowHeight, view.top, view.height);
  latest.current = { count, shown };

  // The drawn rows give the real height (fonts and the compact rules change it).
  // Their mean, not one row's: collapsed borders make single rows alternate by a
  // pixel, and chasing that redraws the window for ever. Read only when other
  // rows come into the window: a read after every poll's redraw would make the
  // engine lay the table out there and then.
  useLayoutEffect(() => {
    const h = meanRowHeight(list.current);
    if (h > 0 && Math.abs(h - rowHeight.current) > 0.5) {
      rowHeight.current = h;
      measure(false);
    }
  }, [list, measure, count, shown.start, shown.end, view.height]);

  return shown;
}
