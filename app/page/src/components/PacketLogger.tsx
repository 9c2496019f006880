import { Fragment, useEffect, useRef, useState, type CSSProperties } from "react";
import { DOWNLOAD_REFUSED, saveOutcomeText, saveText, type SaveOutcome } from "../lib/download";
import { formatClockTimeMs } from "../lib/format";
import {
  KEPT_PACKETS,
  PACKET_FILTERS,
  encapCommandName,
  filterPackets,
  keepPacket,
  packetsCsv,
  packetsFileName,
  type PacketFilter,
  type PacketRecord,
} from "../lib/packets";
import { useEvent } from "../lib/useEvent";
import { useMountedRef } from "../lib/useMountedRef";
import { HexDump } from "./HexDump";
import { Hoverable } from "./Hoverable";
import { useRowWalk } from "./useRowWalk";
import { MODAL_SIZES, Modal } from "./Modal";
import { MONO } from "./styles";

export const PACKETS_EMPTY_TEXT = "Raw wire frames (TX/RX) will appear here as you connect and send requests.";
export const EXPORT_REFUSED_TEXT = saveOutcomeText({ saved: false, reason: DOWNLOAD_REFUSED });

const STATUS_MS = 3000;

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

export function PacketLogger({ onClose }: { onClose: () => void }) {
  const [kept, setKept] = useState<PacketRecord[]>([]);
  // Frames the native capture dropped while it was full.
  const [dropped, setDropped] = useState(0);
  const [filter, setFilter] = useState<PacketFilter>("All");
  const [expanded, setExpanded] = useState<PacketRecord | null>(null);
  const [status, setStatus] = useState<Status>(null);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useMountedRef();

  useEvent<PacketRecord>("enip://packet", (record) => setKept((old) => keepPacket(old, record)));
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
  const list = useRef<HTMLDivElement>(null);
  const walk = useRowWalk(list, passing.length);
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
          passing.map((p, i) => (
            <Fragment key={i}>
              <Hoverable
                testId="packet-row"
                focusable
                index={i}
                tabStop={walk.isTabStop(i)}
                expanded={expanded === p}
                onClick={() => setExpanded((e) => (e === p ? null : p))}
                style={{
                  display: "flex",
                  gap: 8,
                  padding: "3px 6px",
                  borderBottom: "1px solid var(--border)",
                  cursor: "pointer",
                  background: expanded === p ? "var(--hover-overlay)" : undefined,
                }}
              >
                <span style={{ color: "var(--text-muted)" }}>{formatClockTimeMs(p.timestamp_ms)}</span>
                <span style={{ color: p.direction === "Tx" ? "var(--accent)" : "var(--success)", fontWeight: 600, width: 24 }}>
                  {p.direction === "Tx" ? "TX" : "RX"}
                </span>
                <span style={{ color: "var(--text)", minWidth: 110 }}>{encapCommandName(p.command)}</span>
                <span style={{ color: "var(--text-dim)" }}>{`${p.bytes.length} B`}</span>
              </Hoverable>
              {expanded === p && (
                <div data-testid="packet-expanded" style={{ padding: "4px 6px 8px" }}>
                  <HexDump data={p.bytes} />
                </div>
              )}
            </Fragment>
          ))
        )}
      </div>
      <p style={{ fontSize: 10, color: "var(--text-muted)" }}>
        Click a row to expand the hex dump. Most recent {KEPT_PACKETS} frames retained.
      </p>
    </Modal>
  );
}
