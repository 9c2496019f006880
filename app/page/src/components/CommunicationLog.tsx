import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { copyText } from "../lib/clipboard";
import { saveOutcomeText, saveText } from "../lib/download";
import {
  DIRECTION_STYLE,
  LOG_FILTERS,
  SHOWN_ENTRIES,
  entriesCopyText,
  entryCopyText,
  filterEntries,
  logCsv,
  logFileName,
  type LogFilter,
} from "../lib/commLog";
import { formatClockTime } from "../lib/format";
import { useTimedValue } from "../lib/useTimedValue";
import { useMountedRef } from "../lib/useMountedRef";
import type { LogEntry } from "../lib/types";
import { visibleText } from "../lib/visibleText";
import { useFocusHandover } from "./focusHandover";
import { onActivateKey } from "./activateKey";
import { Hoverable } from "./Hoverable";
import { useDrawnRows, useFollowEnd, useShownStart } from "./useLogScroll";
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


// One line of the log: plain elements styled by class, drawn again only when
// its entry, its place or its marks change. Rows are keyed by their place in
// the shown window: another filter changes their texts rather than replacing
// their elements.
const LogRow = memo(function LogRow({
  entry,
  index,
  tabStop,
  copied,
  onCopy,
}: {
  entry: LogEntry;
  index: number;
  tabStop: boolean;
  copied: boolean;
  onCopy: (entry: LogEntry, index: number) => Promise<void>;
}) {
  const dir = DIRECTION_STYLE[entry.direction] ?? DIRECTION_STYLE.info;
  const copy = () => void onCopy(entry, index);
  return (
    <div
      data-testid="log-row"
      className="log-row"
      title="Click to copy"
      data-row
      data-index={index}
      tabIndex={tabStop ? 0 : -1}
      onClick={copy}
      onKeyDown={onActivateKey(copy)}
    >
      <span className="log-time">{formatClockTime(entry.timestamp)}</span>
      <span className="log-direction" style={{ color: dir.color }}>
        {dir.label}
      </span>
      <bdi className="log-message">{visibleText(entry.message, true)}</bdi>
      <span className="log-copied">{copied ? "Copied" : ""}</span>
    </div>
  );
});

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

  const passing = useMemo(() => filterEntries(entries, filter), [entries, filter]);
  const follow = useFollowEnd(area);
  const hidden = useShownStart(passing.length, filter, follow.following);
  const shown = passing.slice(hidden, hidden + SHOWN_ENTRIES);

  useLayoutEffect(() => follow.toEnd(), [filter, follow]);
  const rowList = useRef<HTMLDivElement>(null);
  const drawn = useDrawnRows(area, rowList, shown.length);
  const walk = useRowWalk(rowList, shown.length, drawn);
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

  const copyRow = useCallback(
    async (entry: LogEntry, index: number) => {
      if (await copyText(entryCopyText(entry))) showCopied(index, 800);
    },
    [showCopied],
  );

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
        style={{
          flex: 1,
          minHeight: 0,
          overflow: "auto",
          position: "relative",
          background: "var(--bg)",
          fontFamily: MONO,
          fontSize: 11,
          contain: "content",
        }}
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
            <div ref={rowList}>
              {drawn.before > 0 && <div aria-hidden style={{ height: drawn.before }} />}
              {shown.slice(drawn.start, drawn.end).map((entry, i) => {
                const index = drawn.start + i;
                return (
                  <LogRow
                    key={index}
                    entry={entry}
                    index={index}
                    tabStop={walk.isTabStop(index)}
                    copied={copiedRow === index}
                    onCopy={copyRow}
                  />
                );
              })}
              {drawn.after > 0 && <div aria-hidden style={{ height: drawn.after }} />}
            </div>
          </>
        )}
      </div>
    </section>
  );
});
