import { memo, useEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { copyText } from "../lib/clipboard";
import { saveOutcomeText, saveText } from "../lib/download";
import {
  DIRECTION_STYLE,
  LOG_FILTERS,
  entriesCopyText,
  entryCopyText,
  filterEntries,
  logCsv,
  logFileName,
  shownWindow,
  type LogFilter,
} from "../lib/commLog";
import { formatClockTime } from "../lib/format";
import { useTimedValue } from "../lib/useTimedValue";
import { useMountedRef } from "../lib/useMountedRef";
import type { LogEntry } from "../lib/types";
import { visibleText } from "../lib/visibleText";
import { useFocusHandover } from "./focusHandover";
import { Hoverable } from "./Hoverable";
import { useRowWalk } from "./useRowWalk";
import { MONO } from "./styles";

interface CommunicationLogProps {
  entries: readonly LogEntry[];
  onClear?: () => void;
  // A CSV export was saved; the path written.
  onExport?: (path: string) => void;
  // A CSV export was not saved; why.
  onExportFailed?: (reason: string) => void;
}

const headerButton: CSSProperties = {
  fontSize: 10,
  fontWeight: 500,
  padding: "2px 8px",
  borderRadius: 4,
  background: "var(--card)",
  border: "1px solid var(--border)",
  color: "var(--text-dim)",
};

const menuItem: CSSProperties = {
  display: "block",
  width: "100%",
  padding: "7px 12px",
  fontSize: 11,
  textAlign: "left",
};

const placeholder: CSSProperties = {
  textAlign: "center",
  color: "var(--text-muted)",
  fontSize: 11,
  padding: "24px 12px",
};

function filterButton(active: boolean): CSSProperties {
  return {
    fontSize: 9,
    fontWeight: 500,
    padding: "1px 6px",
    borderRadius: 3,
    border: active ? "1px solid var(--accent)" : "1px solid var(--border)",
    background: active ? "var(--accent)" : "none",
    color: active ? "var(--on-accent)" : "var(--text-dim)",
  };
}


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
function useFollowEnd(area: RefObject<HTMLDivElement | null>) {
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

export const CommunicationLog = memo(function CommunicationLog({ entries, onClear, onExport, onExportFailed }: CommunicationLogProps) {
  const [filter, setFilter] = useState<LogFilter>("all");
  const [menuOpen, setMenuOpen] = useState(false);
  const [status, showStatus] = useTimedValue<{ text: string; failed: boolean } | null>(null);
  const mounted = useMountedRef();
  const [copiedRow, showCopied] = useTimedValue<number | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const exportGroup = useRef<HTMLDivElement>(null);
  const exportButton = useRef<HTMLButtonElement>(null);
  const header = useRef<HTMLDivElement>(null);
  // Clear takes itself and Export away: the focus goes to the active filter.
  useFocusHandover(header, (el) => el.querySelector<HTMLElement>("[aria-pressed=true]"));

  const passing = filterEntries(entries, filter);
  const { hidden, shown } = shownWindow(passing);

  const walk = useRowWalk(area, shown.length);
  const follow = useFollowEnd(area);
  useEffect(() => follow.newLines(), [passing.length, follow]);

  useEffect(() => {
    if (!menuOpen) return undefined;
    const onPress = (e: MouseEvent) => {
      if (!exportGroup.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuOpen]);

  // A menu that closes gives the focus back to its button, when it held it.
  const closeMenu = () => {
    if (exportGroup.current?.contains(document.activeElement)) exportButton.current?.focus();
    setMenuOpen(false);
  };

  const copyRow = async (entry: LogEntry, index: number) => {
    if (await copyText(entryCopyText(entry))) showCopied(index, 800);
  };

  const copyAll = async () => {
    closeMenu();
    if (await copyText(entriesCopyText(passing))) showStatus({ text: "Copied to clipboard", failed: false }, 1500);
  };

  const exportCsv = async () => {
    closeMenu();
    const outcome = await saveText(logFileName(Date.now()), logCsv(passing), "text/csv");
    if (!mounted.current) return;
    showStatus({ text: saveOutcomeText(outcome), failed: !outcome.saved }, 3000);
    if (outcome.saved) onExport?.(outcome.path);
    else onExportFailed?.(outcome.reason);
  };

  return (
    <section data-testid="comm-log" style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <div
        ref={header}
        style={{
          display: "flex",
          alignItems: "center",
          gap: 8,
          padding: "4px 12px",
          borderTop: "1px solid var(--border)",
          borderBottom: "1px solid var(--border)",
          background: "var(--card)",
          flexShrink: 0,
        }}
      >
        <span
          style={{
            fontSize: 10,
            fontWeight: 600,
            textTransform: "uppercase",
            letterSpacing: "0.05em",
            color: "var(--text-muted)",
          }}
        >
          Communication Log
        </span>
        <div style={{ display: "flex", gap: 4 }}>
          {LOG_FILTERS.map(({ filter: f, label }) => (
            <button
              key={f}
              type="button"
              aria-pressed={filter === f}
              data-testid={`log-filter-${f}`}
              onClick={() => setFilter(f)}
              style={filterButton(filter === f)}
            >
              {label}
            </button>
          ))}
        </div>
        <div style={{ marginLeft: "auto", display: "flex", alignItems: "center", gap: 8 }}>
          {status && (
            <span data-testid="log-status" style={{ fontSize: 10, color: status.failed ? "var(--danger)" : "var(--accent)" }}>
              {status.text}
            </span>
          )}
          {entries.length > 0 && onClear && (
            <button type="button" data-testid="log-clear" onClick={onClear} style={headerButton}>
              Clear
            </button>
          )}
          {entries.length > 0 && (
            <div
              ref={exportGroup}
              style={{ position: "relative" }}
              onKeyDown={(e) => {
                if (e.key !== "Escape" || !menuOpen) return;
                e.preventDefault();
                closeMenu();
              }}
              onBlur={(e) => {
                // Focus that leaves the button and its menu closes the menu.
                if (menuOpen && e.relatedTarget instanceof Node && !e.currentTarget.contains(e.relatedTarget)) setMenuOpen(false);
              }}
            >
              <button
                ref={exportButton}
                type="button"
                data-testid="log-export"
                aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)}
                style={headerButton}
              >
                Export
              </button>
              {menuOpen && (
                <div
                  role="menu"
                  style={{
                    position: "absolute",
                    right: 0,
                    top: "calc(100% + 4px)",
                    minWidth: 160,
                    background: "var(--card)",
                    border: "1px solid var(--border)",
                    borderRadius: 6,
                    boxShadow: "var(--shadow)",
                    zIndex: 100,
                    overflow: "hidden",
                  }}
                >
                  <Hoverable
                    as="button"
                    role="menuitem"
                    testId="log-copy-all"
                    onClick={() => void copyAll()}
                    style={{ ...menuItem, borderBottom: "1px solid var(--border)" }}
                  >
                    Copy All to Clipboard
                  </Hoverable>
                  <Hoverable as="button" role="menuitem" testId="log-export-csv" onClick={exportCsv} style={menuItem}>
                    Export to CSV
                  </Hoverable>
                </div>
              )}
            </div>
          )}
        </div>
      </div>
      <div
        ref={area}
        data-testid="log-entries"
        onKeyDown={walk.onKeyDown}
        onFocus={walk.onFocus}
        style={{ flex: 1, minHeight: 0, overflow: "auto", background: "var(--bg)", fontFamily: MONO, fontSize: 11, contain: "content" }}
      >
        {entries.length === 0 ? (
          <div style={placeholder}>Communication log will appear here</div>
        ) : passing.length === 0 ? (
          <div style={placeholder}>No matching entries</div>
        ) : (
          <>
            {hidden > 0 && (
              <div
                data-testid="log-hidden"
                style={{
                  fontSize: 10,
                  color: "var(--text-muted)",
                  textAlign: "center",
                  padding: "2px 12px",
                  borderBottom: "1px solid var(--border)",
                }}
              >
                {`${hidden} older entries hidden`}
              </div>
            )}
            {shown.map((entry, i) => {
              const dir = DIRECTION_STYLE[entry.direction] ?? DIRECTION_STYLE.info;
              return (
                <Hoverable
                  key={i}
                  testId="log-row"
                  title="Click to copy"
                  focusable
                  index={i}
                  tabStop={walk.isTabStop(i)}
                  onClick={() => void copyRow(entry, i)}
                  style={{
                    display: "flex",
                    alignItems: "baseline",
                    gap: 8,
                    padding: "2px 12px",
                    borderBottom: "1px solid var(--border)",
                    cursor: "pointer",
                  }}
                >
                  <span style={{ color: "var(--text-muted)", flexShrink: 0 }}>{formatClockTime(entry.timestamp)}</span>
                  <span
                    style={{ width: 18, flexShrink: 0, textAlign: "center", fontSize: 10, fontWeight: 600, color: dir.color }}
                  >
                    {dir.label}
                  </span>
                  <bdi style={{ flex: 1, minWidth: 0, color: "var(--text)", whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>
                    {visibleText(entry.message, true)}
                  </bdi>
                  <span style={{ fontSize: 9, color: "var(--accent)", flexShrink: 0 }}>{copiedRow === i ? "Copied" : ""}</span>
                </Hoverable>
              );
            })}
          </>
        )}
      </div>
    </section>
  );
});
