import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import { DOWNLOAD_REFUSED, saveOutcomeText, saveText, type SaveOutcome } from "../lib/download";
import { formatClockTimeMs } from "../lib/format";
import {
  KEPT_PACKETS,
  PACKET_FILTERS,
  encapCommandName,
  filterPackets,
  keepPackets,
  packetsCsv,
  packetsFileName,
  type PacketFilter,
  type PacketRecord,
} from "../lib/packets";
import { useEvent } from "../lib/useEvent";
import { useMountedRef } from "../lib/useMountedRef";
import { HexDump } from "./HexDump";
import { onActivateKey } from "./activateKey";
import { useRowWalk } from "./useRowWalk";
import { MODAL_SIZES, Modal } from "./Modal";
import { PACKET_ROW_PX, packetWindow } from "./packetWindow";
import { MONO } from "./styles";

export const PACKETS_EMPTY_TEXT = "Raw wire frames (TX/RX) will appear here as you connect and send requests.";
export const EXPORT_REFUSED_TEXT = saveOutcomeText({ saved: false, reason: DOWNLOAD_REFUSED });

const STATUS_MS = 3000;
// Before layout (and in tests) the list's height is unknown: assume a tall one.
const UNMEASURED_LIST_PX = 1000;
const ESTIMATED_DUMP_PX = 120;

const headerButton = (active = false): CSSProperties => ({
  padding: "4px 10px",
  borderRadius: 6,
  fontSize: 11,
  fontWeight: 600,
  color: active ? "var(--accent)" : "var(--text-muted)",
  border: `1px solid ${active ? "var(--accent)" : "var(--border)"}`,
  background: "none",
});

type Status = { text: string; failed: boolean } | null;

// Builds the CSV of `frames` and saves it as a download: settles with the file
// written or why nothing was.
export function exportPacketsCsv(frames: readonly PacketRecord[], nowMs = Date.now()): Promise<SaveOutcome> {
  return saveText(packetsFileName(nowMs), packetsCsv(frames), "text/csv;charset=utf-8");
}

// One frame's row. While a poll runs, thousands of frames arrive a second and
// every row in view shows another frame in each drawn frame: rows are keyed by
// their place in the window, so a new frame changes a row's texts rather than
// replacing its elements, and are plain elements styled by class.
const PacketRow = memo(function PacketRow({
  p,
  index,
  tabStop,
  expanded,
  onToggle,
  dumpRef,
}: {
  p: PacketRecord;
  index: number;
  tabStop: boolean;
  expanded: boolean;
  onToggle: (p: PacketRecord) => void;
  dumpRef?: RefObject<HTMLDivElement | null>;
}) {
  const tx = p.direction === "Tx";
  return (
    <>
      <div
        data-testid="packet-row"
        className="packet-row"
        style={{ height: PACKET_ROW_PX }}
        data-row
        data-index={index}
        tabIndex={tabStop ? 0 : -1}
        role="button"
        aria-expanded={expanded}
        onClick={() => onToggle(p)}
        onKeyDown={onActivateKey(() => onToggle(p))}
      >
        <span className="packet-time">{formatClockTimeMs(p.timestamp_ms)}</span>
        <span className={tx ? "packet-tx" : "packet-rx"}>{tx ? "TX" : "RX"}</span>
        <span className="packet-command">{encapCommandName(p.command)}</span>
        <span className="packet-size">{`${p.bytes.length} B`}</span>
      </div>
      {expanded && (
        <div ref={dumpRef} data-testid="packet-expanded" style={{ padding: "4px 6px 8px" }}>
          <HexDump data={p.bytes} />
        </div>
      )}
    </>
  );
});

export function PacketLogger({ onClose }: { onClose: () => void }) {
  const [kept, setKept] = useState<PacketRecord[]>([]);
  // Frames the native capture dropped while it was full.
  const [dropped, setDropped] = useState(0);
  const [filter, setFilter] = useState<PacketFilter>("All");
  const [expanded, setExpanded] = useState<PacketRecord | null>(null);
  const [status, setStatus] = useState<Status>(null);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useMountedRef();

  // A poll of a few hundred tags sends and receives thousands of frames a
  // second: they join the list once per drawn frame, in one copy, instead of
  // one copy and one redraw each.
  const arriving = useRef<PacketRecord[]>([]);
  const frameRequest = useRef<number | null>(null);
  useEvent<PacketRecord>("enip://packet", (record) => {
    const queue = arriving.current;
    queue.push(record);
    // A hidden window draws no frames: the queue holds no more than the list would.
    if (queue.length >= 2 * KEPT_PACKETS) queue.splice(0, queue.length - KEPT_PACKETS);
    frameRequest.current ??= requestAnimationFrame(() => {
      frameRequest.current = null;
      const batch = arriving.current;
      arriving.current = [];
      setKept((old) => keepPackets(old, batch));
    });
  });
  useEffect(
    () => () => {
      if (frameRequest.current !== null) cancelAnimationFrame(frameRequest.current);
    },
    [],
  );
  const toggle = useCallback((p: PacketRecord) => setExpanded((e) => (e === p ? null : p)), []);

  // Only the rows in view are drawn: a list that changes a hundred rows a
  // frame would otherwise be laid out whole in every frame.
  const list = useRef<HTMLDivElement>(null);
  const dump = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: UNMEASURED_LIST_PX });
  const [dumpPx, setDumpPx] = useState(ESTIMATED_DUMP_PX);
  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const next = { top: el.scrollTop, height: el.clientHeight || UNMEASURED_LIST_PX };
    setView((v) => (v.top === next.top && v.height === next.height ? v : next));
  }, []);
  useEffect(() => {
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (list.current) observer?.observe(list.current);
    measure();
    return () => observer?.disconnect();
  }, [measure]);
  useEvent<{ dropped: number }>("enip://packets-dropped", (notice) => setDropped((old) => old + notice.dropped));
  useEffect(() => () => clearTimeout(statusTimer.current), []);

  const showStatus = (next: Status) => {
    clearTimeout(statusTimer.current);
    setStatus(next);
    statusTimer.current = setTimeout(() => setStatus(null), STATUS_MS);
  };

  const exportCsv = async () => {
    const outcome = await exportPacketsCsv(kept);
    if (mounted.current) showStatus({ text: saveOutcomeText(outcome), failed: !outcome.saved });
  };

  const passing = filterPackets(kept, filter);
  const expandedAt = expanded ? passing.indexOf(expanded) : -1;
  const shown = packetWindow(passing.length, expandedAt, dumpPx, view.top, view.height);
  // The dump's height depends on its frame alone: measured when it is drawn
  // for a frame, not in every drawn frame while others pass.
  const dumpDrawn = expandedAt >= shown.start && expandedAt < shown.end;
  useLayoutEffect(() => {
    const h = dump.current?.getBoundingClientRect().height;
    if (h) setDumpPx((old) => (Math.abs(h - old) > 0.5 ? h : old));
  }, [expanded, dumpDrawn]);
  const walk = useRowWalk(list, passing.length, shown);
  return (
    <Modal onClose={onClose} size={MODAL_SIZES.PacketLogger} label="Packet Logger" testId="packet-logger">
      <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 8 }}>
        <h2 style={{ fontSize: 14, fontWeight: 600, color: "var(--text)" }}>
          Packet Logger{" "}
          <span data-testid="packet-count" style={{ color: "var(--text-muted)", fontWeight: 400 }}>
            ({kept.length})
          </span>
          {dropped > 0 && (
            <span data-testid="packet-dropped" style={{ color: "var(--danger)", fontWeight: 400, fontSize: 11 }}>
              {` ${dropped} dropped`}
            </span>
          )}
        </h2>
        <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
          {PACKET_FILTERS.map((f) => (
            <button
              key={f}
              type="button"
              aria-pressed={filter === f}
              data-testid={`packet-filter-${f}`}
              onClick={() => setFilter(f)}
              style={headerButton(filter === f)}
            >
              {f}
            </button>
          ))}
          <button
            type="button"
            data-testid="packet-export"
            disabled={kept.length === 0}
            onClick={() => void exportCsv()}
            style={{ ...headerButton(), opacity: kept.length === 0 ? 0.5 : 1 }}
          >
            Export CSV
          </button>
          <button
            type="button"
            data-testid="packet-clear"
            onClick={() => {
              arriving.current = [];
              setKept([]);
              setDropped(0);
            }}
            style={headerButton()}
          >
            Clear
          </button>
          <button type="button" data-testid="packet-close" onClick={onClose} style={headerButton()}>
            Close
          </button>
        </div>
      </div>
      {status && (
        <div
          data-testid="packet-status"
          role="status"
          style={{ fontSize: 11, textAlign: "right", color: status.failed ? "var(--danger)" : "var(--accent)" }}
        >
          {status.text}
        </div>
      )}
      <div
        ref={list}
        data-testid="packet-list"
        onKeyDown={walk.onKeyDown}
        onFocus={walk.onFocus}
        onScroll={measure}
        style={{
          minHeight: 200,
          flex: 1,
          overflow: "auto",
          fontFamily: MONO,
          fontSize: 11,
          border: "1px solid var(--border)",
          borderRadius: 8,
        }}
      >
        {passing.length === 0 ? (
          <div style={{ textAlign: "center", color: "var(--text-muted)", padding: 24 }}>{PACKETS_EMPTY_TEXT}</div>
        ) : (
          <>
            <div data-testid="packet-list-before" aria-hidden style={{ height: shown.before }} />
            {passing.slice(shown.start, shown.end).map((p, offset) => {
              const index = shown.start + offset;
              return (
                <PacketRow
                  key={offset}
                  p={p}
                  index={index}
                  tabStop={walk.isTabStop(index)}
                  expanded={expanded === p}
                  onToggle={toggle}
                  dumpRef={expanded === p ? dump : undefined}
                />
              );
            })}
            <div data-testid="packet-list-after" aria-hidden style={{ height: shown.after }} />
          </>
        )}
      </div>
      <p style={{ fontSize: 10, color: "var(--text-muted)" }}>
        Click a row to expand the hex dump. Most recent {KEPT_PACKETS} frames retained.
      </p>
    </Modal>
  );
}
