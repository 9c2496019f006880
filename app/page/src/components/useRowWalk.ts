// A list that is one Tab stop: its rows (elements with data-row and data-index
// inside `list`) are walked by the arrow keys, Home, End, Page Up and Page Down;
// the row last focused keeps the stop. Rows a long list does not draw are
// scrolled to first and focused once drawn.
import { useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import { scrollParent } from "./useVirtualRows";

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

export interface RowWalk {
  // Whether row `index` holds the list's Tab stop.
  isTabStop: (index: number) => boolean;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
  onFocus: (e: FocusEvent<HTMLElement>) => void;
}

// shown: the rows drawn, for a list that draws only those in view.
export function useRowWalk(list: RefObject<HTMLElement | null>, count: number, shown = { start: 0, end: count }): RowWalk {
  const [active, setActive] = useState(0);
  const pending = useRef<number | null>(null);
  const activeRow = clamp(active, 0, Math.max(0, count - 1));
  const tabRow = activeRow >= shown.start && activeRow < shown.end ? activeRow : shown.start;

  const rowAt = (index: number) => list.current?.querySelector<HTMLElement>(`[data-row][data-index="${index}"]`) ?? null;
  const rowHeight = () => list.current?.querySelector<HTMLElement>("[data-row]")?.getBoundingClientRect().height || 20;
  const show = (el: HTMLElement) => {
    el.focus();
    el.scrollIntoView?.({ block: "nearest" });
  };

  const focusRow = (index: number) => {
    if (count === 0) return;
    const target = clamp(index, 0, count - 1);
    setActive(target);
    const el = rowAt(target);
    if (el) {
      show(el);
      return;
    }
    pending.current = target;
    const box = list.current;
    const scroller = scrollParent(box);
    if (!box || !scroller) return;
    // A list that scrolls itself starts at its own top.
    const listTop = scroller === box ? 0 : box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    scroller.scrollTop = listTop + target * rowHeight();
  };
  useLayoutEffect(() => {
    const index = pending.current;
    if (index === null) return;
    const el = rowAt(index);
    if (el) {
      pending.current = null;
      show(el);
    }
  });

  const pageRows = () => {
    const view = scrollParent(list.current)?.clientHeight ?? 0;
    return view > 0 ? Math.max(1, Math.floor(view / rowHeight()) - 1) : 10;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const row = e.target as HTMLElement;
    // Keys on a control inside a row are the control's.
    if (!row.matches("[data-row]") || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const at = Number(row.dataset.index);
    const moves: Record<string, number> = {
      ArrowDown: at + 1,
      ArrowUp: at - 1,
      Home: 0,
      End: count - 1,
      PageDown: at + pageRows(),
      PageUp: at - pageRows(),
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    focusRow(moves[e.key]);
  };

  const onFocus = (e: FocusEvent<HTMLElement>) => {
    const row = e.target as HTMLElement;
    if (row.matches("[data-row]") && row.dataset.index !== undefined) setActive(Number(row.dataset.index));
  };

  return { isTabStop: (index) => index === tabRow, onKeyDown, onFocus };
}
