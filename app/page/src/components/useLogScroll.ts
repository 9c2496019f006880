// How the log's entries area scrolls: it follows its newest line while the
// view is at the end, and holds still the lines a reader scrolled up to.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { SHOWN_ENTRIES, type LogFilter } from "../lib/commLog";
import { meanRowHeight, rowWindow, windowHolds, type RowWindow } from "./useVirtualRows";

const AT_END_PX = 4;
const atEnd = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight <= AT_END_PX;
const CHASE_MS = 400;
// How long after a wheel, a touch, a key or a focus the area's scrolls are the user's:
// a wheel's own smooth scroll and a key's scroll into view take a few frames.
const USER_SCROLL_MS = 1000;

// The area follows its newest line while its view is at the end, and stops
// only while the user has scrolled up: a resize keeps it at the end, and no
// scroll but the user's (a step of its own smooth scroll, the engine's moves
// as lines come and go) is taken for the user leaving the end.
export function useFollowEnd(area: RefObject<HTMLDivElement | null>) {
  const following = useRef(true);
  const ownScroll = useRef(false);
  useEffect(() => {
    const el = area.current;
    if (!el) return undefined;
    // A scroll is the user's while a button is held on the area (its scroll
    // bar) or soon after a wheel, a touch, a key or the focus coming there.
    let userUntil = 0;
    let pressed = false;
    // Where the view was at the user's last input: only a move up from there
    // leaves the end, not a scroll event that finds the view where it was
    // while lines came below it.
    let topAtInput = 0;
    const onScroll = () => {
      const up = el.scrollTop < topAtInput - 1;
      if (ownScroll.current) {
        if (atEnd(el)) ownScroll.current = false;
        return;
      }
      if (atEnd(el)) following.current = true;
      else if (up && (pressed || performance.now() <= userUntil)) following.current = false;
    };
    // The user takes over from a smooth scroll under way.
    const onUser = () => {
      ownScroll.current = false;
      userUntil = performance.now() + USER_SCROLL_MS;
      topAtInput = el.scrollTop;
    };
    const onPress = () => {
      onUser();
      pressed = true;
    };
    const onRelease = () => {
      if (!pressed) return;
      pressed = false;
      userUntil = performance.now() + USER_SCROLL_MS;
    };
    const onResize = () => {
      if (following.current) el.scrollTop = el.scrollHeight;
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    for (const name of ["wheel", "touchstart", "keydown", "focusin"]) el.addEventListener(name, onUser, { passive: true });
    el.addEventListener("mousedown", onPress, { passive: true });
    window.addEventListener("mouseup", onRelease, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(onResize) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      for (const name of ["wheel", "touchstart", "keydown", "focusin"]) el.removeEventListener(name, onUser);
      el.removeEventListener("mousedown", onPress);
      window.removeEventListener("mouseup", onRelease);
      observer?.disconnect();
    };
  }, [area]);
  // A smooth scroll under way may keep the end it set out for when more lines
  // come: while it is ours and short of the end, it is sent on to the new end.
  const chase = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(chase.current), []);
  return useMemo(
    () => ({
      following: () => following.current,
      // A view whose lines were all replaced (another filter) goes to its end at once.
      toEnd() {
        const el = area.current;
        following.current = true;
        ownScroll.current = false;
        if (el) el.scrollTop = el.scrollHeight;
      },
      newLines() {
        const el = area.current;
        if (!el || !following.current || typeof el.scrollTo !== "function") return;
        ownScroll.current = true;
        el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
        const check = () => {
          clearTimeout(chase.current);
          chase.current = setTimeout(() => {
            if (!following.current || !ownScroll.current) return;
            if (atEnd(el)) {
              ownScroll.current = false;
              return;
            }
            el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
            check();
          }, CHASE_MS);
        };
        check();
      },
    }),
    [area],
  );
}

// The first entry drawn, of those that pass the filter. While the view follows
// the end it is the first of the last SHOWN_ENTRIES; once the user has scrolled
// up it stays where it was as lines come, so the rows in view do not slide up
// under the reader. A new filter, a clear or a return to the end lets it go.
export function useShownStart(passing: number, filter: LogFilter, following: () => boolean): number {
  const pinned = useRef<number | null>(null);
  const last = useRef({ start: 0, filter });
  const latest = Math.max(0, passing - SHOWN_ENTRIES);
  if (following() || last.current.filter !== filter) pinned.current = null;
  else pinned.current ??= last.current.start;
  const start = Math.min(pinned.current ?? latest, latest);
  last.current = { start, filter };
  return start;
}

// Of the shown rows, the log draws those in view and LOG_OVERSCAN either side,
// so another filter on a full log builds tens of rows rather than 500. Long
// messages wrap, so a row's height is taken as the mean of those drawn.
const LOG_ROW_PX = 18;
const LOG_OVERSCAN = 40;

interface LogView {
  top: number;
  height: number;
  rowHeight: number;
}

export function drawnLogRows(count: number, view: LogView | null): RowWindow {
  // Not laid out (hidden, or no layout at all): every row.
  if (!view) return { start: 0, end: count, before: 0, after: 0 };
  // A view past the rows' end (lines just went) draws the last rows.
  const top = Math.max(0, Math.min(view.top, count * view.rowHeight - view.height));
  return rowWindow(count, view.rowHeight, top, view.height, LOG_OVERSCAN);
}

// area: the scrolling entries area, positioned; list: the rows' own box in it.
export function useDrawnRows(area: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>, count: number): RowWindow {
  const rowHeight = useRef(LOG_ROW_PX);
  const [view, setView] = useState<LogView | null>(null);
  const drawn = drawnLogRows(count, view);
  const latest = useRef({ count, drawn, view });
  latest.current = { count, drawn, view };

  const read = useCallback((): LogView | null => {
    const el = area.current;
    const rows = list.current;
    if (!el || !rows || el.clientHeight === 0) return null;
    return { top: el.scrollTop - rows.offsetTop, height: el.clientHeight, rowHeight: rowHeight.current };
  }, [area, list]);
  // Whether the rows drawn serve the view as it is now.
  const stale = useCallback((v: LogView) => {
    const { count: n, drawn: d, view: was } = latest.current;
    return !was || was.height !== v.height || was.rowHeight !== v.rowHeight || !windowHolds(d, n, v.rowHeight, v.top, v.height);
  }, []);

  useEffect(() => {
    const el = area.current;
    if (!el) return undefined;
    // Drawn before the frame is painted, so a fast scroll shows rows, not the spacer.
    const onScroll = () => {
      const v = read();
      if (v && stale(v)) flushSync(() => setView(v));
    };
    const onResize = () => {
      const v = read();
      if (v && stale(v)) setView(v);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(onResize) : null;
    observer?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer?.disconnect();
    };
  }, [area, read, stale]);

  // The rows' real height, read when other rows come into the window: a read
  // while the rows in view stay would move them under a reader scrolled up.
  useLayoutEffect(() => {
    const h = meanRowHeight(list.current);
    if (h > 0 && Math.abs(h - rowHeight.current) > 0.5) rowHeight.current = h;
  }, [list, drawn.start, view?.height]);
  // After each draw (new lines, another filter, the view sent to the end): a
  // view the rows drawn no longer serve is drawn again before it is painted.
  useLayoutEffect(() => {
    const v = read();
    if (v && stale(v)) setView(v);
  });

  return drawn;
}
