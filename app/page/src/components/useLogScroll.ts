// How the log's entries area scrolls: it follows its newest line while the
// view is at the end, and holds still the lines a reader scrolled up to.
import { useEffect, useMemo, useRef, type RefObject } from "react";
import { SHOWN_ENTRIES, type LogFilter } from "../lib/commLog";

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
