// The adapter's tag table, read by the refresh of adapter mode.
import { useCallback, type CSSProperties } from "react";
import { DataTable, type Column } from "../../components/DataTable";
import type { TableWidths } from "./useColumnWidths";
import type { AdapterRow } from "../../hooks/useAdapter";
import { formatCipValue, isStructureType } from "../../lib/values";

export const ADAPTER_COLUMNS: readonly Column[] = [
  { key: "name", label: "Tag Name", width: "200px", cut: "middle" },
  { key: "type", label: "CIP Type", width: "80px" },
  { key: "value", label: "Value" },
];

export const NOT_RUNNING_TEXT = "Configure and start the server to view tags";

export interface AdapterTableRow extends Record<string, unknown> {
  name: string;
  type: string;
  value: string;
}

export function adapterRows(rows: readonly AdapterRow[], hex: boolean): AdapterTableRow[] {
  return rows.map(([name, type, value]) => ({ name, type, value: formatCipValue(value, hex) }));
}

const placeText: CSSProperties = {
  flex: 1,
  height: "100%",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  color: "var(--text-muted)",
  fontSize: 13,
};

export function AdapterTable({
  running,
  rows,
  hex,
  onRowClick,
  widths,
}: {
  running: boolean;
  rows: readonly AdapterRow[];
  hex: boolean;
  onRowClick: (row: AdapterTableRow) => void;
  widths: TableWidths;
}) {
  // A structure row offers no write: the dialog has no type that holds a
  // structure, and a value of any of them would not be stored.
  const clickRow = useCallback((row: AdapterTableRow) => {
    if (!isStructureType(row.type)) onRowClick(row);
  }, [onRowClick]);
  if (!running) {
    return (
      <div data-testid="adapter-table" style={placeText}>
        {NOT_RUNNING_TEXT}
      </div>
    );
  }
  return (
    <DataTable<AdapterTableRow>
      testId="adapter-table"
      columns={ADAPTER_COLUMNS}
      data={adapterRows(rows, hex)}
      onRowClick={clickRow}
      widths={widths.widths}
      onWidthChange={widths.setWidth}
      reveal={widths.reveal}
      onRevealed={widths.revealed}
    />
  );
}
