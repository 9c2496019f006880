import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../bridge";
import {
  DEFAULT_DISCOVERY_TIMEOUT_MS,
  DISCOVERY_COLUMNS,
  deviceCountText,
  deviceRow,
  discoveryEmptyText,
  discoveryFailedText,
  discoveryTimeoutProblem,
  sortDevices,
  vendorFitWidths,
  type DeviceRow,
  type DrawnColumn,
  type EnipDevice,
} from "../lib/discovery";
import { DISCOVERY_TRUNCATED_TEXT, readDiscovery, type DiscoveryAnswer } from "../lib/scannerAnswers";
import { useMountedRef } from "../lib/useMountedRef";
import { rejectionText } from "../hooks/useScannerSession";
import { DataTable } from "./DataTable";
import { MODAL_SIZES, Modal, ModalHeader } from "./Modal";
import { MONO } from "./styles";

export const DISCOVERY_EMPTY_SCANNING = "Listening for ListIdentity replies…";
export { DISCOVERY_EMPTY_IDLE } from "../lib/discovery";

// What a cell's text needs uncut, plus the cell's padding (0 where the engine
// lays nothing out). A cut text reports its whole width as its scroll width (its
// laid-out text stops at the ellipsis); a whole one is measured as laid out,
// since its box fills the column whatever the text's length.
function partWidth(part: Element): number {
  if (part.scrollWidth > part.clientWidth + 1) return part.scrollWidth;
  const range = document.createRange();
  range.selectNodeContents(part);
  return typeof range.getBoundingClientRect === "function" ? range.getBoundingClientRect().width : 0;
}

function textNeed(cell: Element, parts: readonly Element[] = [...cell.children]): number {
  const text = parts.reduce((sum, part) => sum + partWidth(part), 0);
  const style = getComputedStyle(cell);
  return text + (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
}

function drawnColumns(table: HTMLTableElement): DrawnColumn[] {
  return [...table.querySelectorAll<HTMLElement>("th[data-column]")].map((th) => {
    const key = th.dataset.column!;
    let need = textNeed(th, [...th.querySelectorAll("[data-label], [data-sort-mark]")]) + 8;
    for (const td of table.querySelectorAll(`td[data-column="${key}"]`)) need = Math.max(need, textNeed(td));
    return { key, px: th.getBoundingClientRect().width, need: Math.ceil(need) };
  });
}

interface DiscoverDialogProps {
  onClose: () => void;
  onConnect: (host: string, port: number) => void;
}

export function DiscoverDialog({ onClose, onConnect }: DiscoverDialogProps) {
  const [devices, setDevices] = useState<EnipDevice[]>([]);
  const [scanning, setScanning] = useState(false);
  const [truncated, setTruncated] = useState(false);
  const [sendFailure, setSendFailure] = useState<string | null>(null);
  // The last scan's rejection, shown in place of a count and a list.
  const [failure, setFailure] = useState<string | null>(null);
  const [timeoutMs, setTimeoutMs] = useState(DEFAULT_DISCOVERY_TIMEOUT_MS);
  const [timeoutText, setTimeoutText] = useState(String(DEFAULT_DISCOVERY_TIMEOUT_MS));
  const open = useMountedRef();
  const latestTimeout = useRef(timeoutMs);
  latestTimeout.current = timeoutMs;
  const tableBox = useRef<HTMLDivElement>(null);
  const [fitted, setFitted] = useState<Record<string, number>>({});
  const [dragged, setDragged] = useState<Record<string, number>>({});
  const widths = useMemo(() => ({ ...fitted, ...dragged }), [fitted, dragged]);

  // Fitted once per scan's answer, from the layout the columns' own widths give.
  useLayoutEffect(() => {
    if (devices.length === 0) {
      setFitted({});
      return;
    }
    const table = tableBox.current?.querySelector("table");
    if (table && Object.keys(fitted).length === 0) setFitted(vendorFitWidths(drawnColumns(table)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [devices]);

  const problem = discoveryTimeoutProblem(timeoutMs);
  const problemId = useId();

  const scan = useCallback(async () => {
    if (discoveryTimeoutProblem(latestTimeout.current) !== null) return;
    setScanning(true);
    setDevices([]);
    setTruncated(false);
    setSendFailure(null);
    setFailure(null);
    try {
      const found = readDiscovery(
        await invoke<DiscoveryAnswer<EnipDevice>>("discover_devices", { timeoutMs: latestTimeout.current }),
      );
      if (open.current) {
        setDevices(sortDevices(found.devices));
        setTruncated(found.truncated);
        setSendFailure(found.sendFailure);
      }
    } catch (e) {
      if (open.current) setFailure(discoveryFailedText(rejectionText(e)));
    } finally {
      if (open.current) setScanning(false);
    }
  }, []);

  useEffect(() => {
    void scan();
  }, [scan]);

  const muted = { fontSize: 11, color: "var(--text-muted)" } as const;
  return (
    <Modal onClose={onClose} size={MODAL_SIZES.DiscoverDialog} label="Discover EtherNet/IP Devices" testId="discover-dialog">
      <ModalHeader title="Discover EtherNet/IP Devices" onClose={onClose} />
      <div style={{ ...muted, display: "flex", alignItems: "center", gap: 8 }}>
        <span>Timeout</span>
        <input
          type="number"
          className="mono"
          data-testid="discover-timeout"
          aria-label="Timeout (ms)"
          min={500}
          step={500}
          disabled={scanning}
          aria-invalid={problem ? true : undefined}
          aria-describedby={problem ? problemId : undefined}
          value={timeoutText}
          onChange={(e) => {
            setTimeoutText(e.target.value);
            // Sent as typed, below the field's smallest value included, unless refused.
            const reading = e.target.value.trim() === "" ? 0 : Number(e.target.value);
            setTimeoutMs(Number.isFinite(reading) ? reading : 0);
          }}
          style={{
            width: 70,
            fontFamily: MONO,
            background: "var(--input-bg)",
            border: `1px solid ${problem ? "var(--danger)" : "var(--border)"}`,
            borderRadius: 6,
            padding: "3px 6px",
            fontSize: 11,
            color: "var(--text)",
          }}
        />
        <span>ms</span>
        <button
          type="button"
          data-testid="discover-rescan"
          disabled={scanning || problem !== null}
          onClick={() => void scan()}
          style={{
            padding: "3px 10px",
            borderRadius: 6,
            border: "1px solid var(--accent)",
            color: "var(--accent)",
            fontSize: 11,
            fontWeight: 600,
            opacity: scanning || problem ? 0.6 : 1,
          }}
        >
          {scanning ? "Scanning…" : "Rescan"}
        </button>
        <span data-testid="discover-count" style={{ marginLeft: "auto" }}>
          {failure === null && deviceCountText(devices.length)}
          {truncated && <span data-testid="discover-truncated">{` · ${DISCOVERY_TRUNCATED_TEXT}`}</span>}
        </span>
      </div>
      {problem ? (
        <div id={problemId} data-testid="discover-timeout-problem" style={{ fontSize: 11, color: "var(--danger)" }}>
          {problem}
        </div>
      ) : null}
      <div ref={tableBox} style={{ minHeight: 200, flex: 1, display: "flex", flexDirection: "column", overflow: "auto" }}>
        <DataTable<DeviceRow>
          testId="discover-table"
          columns={DISCOVERY_COLUMNS}
          widths={widths}
          onWidthChange={(key, px) => setDragged((d) => ({ ...d, [key]: px }))}
          data={devices.map(deviceRow)}
          emptyMessage={scanning ? DISCOVERY_EMPTY_SCANNING : (failure ?? discoveryEmptyText(sendFailure))}
          onRowClick={(row) => onConnect(row.device.host, row.device.port)}
        />
      </div>
      <p style={{ fontSize: 10, color: "var(--text-dim)" }}>
        Click a device to connect. Broadcasts a ListIdentity (ENIP 0x0063) to 255.255.255.255:44818.
      </p>
    </Modal>
  );
}
