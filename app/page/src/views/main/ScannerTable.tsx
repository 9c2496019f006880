// The scanner's tag table: the polled values, and per row the trend's Add/Remove.
import { useCallback, useMemo } from "react";
import { DataTable, TextCell } from "../../components/DataTable";
import type { Trend } from "../../hooks/useTrend";
import { trendRefusal } from "../../lib/trend";
import type { NameRun } from "../../lib/nameCut";
import type { CipTag, CipValue } from "../../lib/types";
import { NOT_CONNECTED_TEXT, SCANNER_COLUMNS, FAILING_TITLE, STALE_TITLE, browseStateText, scannerRows, type TagRow } from "./scannerRows";
import type { BrowseState } from "./useScannerMode";
import { TrendToggle } from "./TrendToggle";
import type { TableWidths } from "./useColumnWidths";

interface ScannerTableProps {
  connected: boolean;
  // The values are the last read before the session was lost.
  stale?: boolean;
  // Reads fail on the open session: the values are the last read before.
  failing?: boolean;
  values: readonly CipValue[];
  tags: readonly CipTag[];
  browse: BrowseState;
  hex: boolean;
  trend: Trend;
  onRowClick: (row: TagRow) => void;
  widths: TableWidths;
  // The narrow layout's larger buttons need a wider trend column.
  compact: boolean;
}

const COMPACT_COLUMNS = SCANNER_COLUMNS.map((c) => (c.key === "trend" ? { ...c, width: "84px" } : c));

// A value read before the session was lost, or before reads began to fail:
// dimmed, and marked as such.
function StaleValue({ value, title }: { value: unknown; title: string }) {
  return (
    <span data-testid="stale-value" title={title} style={{ display: "flex", alignItems: "center", gap: 6, color: "var(--text-muted)" }}>
      <TextCell value={value} />
      <span
        data-testid="stale-mark"
        style={{ fontSize: 10, border: "1px solid var(--border)", borderRadius: 3, padding: "0 4px", flexShrink: 0, fontStyle: "italic" }}
      >
        stale
      </span>
    </span>
  );
}

export function ScannerTable(props: ScannerTableProps) {
  const { connected, stale = false, failing = false, values, tags, browse, hex, trend, onRowClick, widths, compact } = props;
  const lostValues = !connected && stale && values.length > 0;
  const old = lostValues || (connected && failing && values.length > 0);
  const rows = useMemo(() => scannerRows(connected || old, values, tags, hex), [connected, old, values, tags, hex]);
  // Stable while the trended names stand, so a poll redraws only the rows it changed.
  const trendedKey = JSON.stringify([...trend.series.keys()]);
  const trended = useMemo(() => new Set<string>(JSON.parse(trendedKey)), [trendedKey]);
  // Rows the trend cannot draw, with the reason; stable while those stand.
  const refusedKey = JSON.stringify(
    rows.flatMap((row, i) => {
      const why = trendRefusal(row.type, values[i]);
      return why === null ? [] : [[row.name, why]];
    }),
  );
  const refused = useMemo(() => new Map<string, string>(JSON.parse(refusedKey)), [refusedKey]);
  const { toggle } = trend;
  const renderCell = useCallback(
    (key: string, row: TagRow, _index: number, runs?: readonly NameRun[]) => {
      if (key === "value" && old) return <StaleValue value={row.value} title={lostValues ? STALE_TITLE : FAILING_TITLE} />;
      if (key !== "trend") return <TextCell value={row[key]} cut={key === "name" ? "middle" : undefined} runs={runs} />;
      return <TrendToggle trended={trended.has(row.name)} refusal={refused.get(row.name) ?? null} onToggle={() => toggle(row.name)} />;
    },
    [trended, refused, toggle, old, lostValues],
  );
  return (
    <DataTable<TagRow>
      testId="tag-table"
      columns={compact ? COMPACT_COLUMNS : SCANNER_COLUMNS}
      data={rows}
      emptyMessage={connected ? browseStateText(browse) : NOT_CONNECTED_TEXT}
      // A lost session takes no writes; an open one still may.
      onRowClick={lostValues ? undefined : onRowClick}
      renderCell={renderCell}
      widths={widths.widths}
      onWidthChange={widths.setWidth}
      reveal={widths.reveal}
      onRevealed={widths.revealed}
    />
  );
}
