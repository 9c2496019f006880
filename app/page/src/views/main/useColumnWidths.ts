import { useCallback, useMemo, useState } from "react";
import type { RevealRow } from "../../components/DataTable";

export type TableName = "tag" | "adapter";

export interface TableWidths {
  widths: Readonly<Record<string, number>>;
  setWidth: (key: string, px: number) => void;
  // The row the sidebar last asked to show.
  reveal: RevealRow | null;
}

// The tables' dragged column widths, kept in the window so they hold across
// polls, reconnects, mode and layout switches; and the row a sidebar entry shows.
export function useColumnWidths() {
  const [widths, setWidths] = useState<Record<TableName, Record<string, number>>>({ tag: {}, adapter: {} });
  const [reveal, setReveal] = useState<{ table: TableName; row: RevealRow } | null>(null);
  const setTag = useCallback((key: string, px: number) => setWidths((w) => ({ ...w, tag: { ...w.tag, [key]: px } })), []);
  const setAdapter = useCallback((key: string, px: number) => setWidths((w) => ({ ...w, adapter: { ...w.adapter, [key]: px } })), []);
  const showRow = useCallback(
    (table: TableName, name: string) => setReveal((r) => ({ table, row: { key: "name", value: name, seq: (r?.row.seq ?? 0) + 1 } })),
    [],
  );
  const tag = useMemo<TableWidths>(
    () => ({ widths: widths.tag, setWidth: setTag, reveal: reveal?.table === "tag" ? reveal.row : null }),
    [widths.tag, setTag, reveal],
  );
  const adapter = useMemo<TableWidths>(
    () => ({ widths: widths.adapter, setWidth: setAdapter, reveal: reveal?.table === "adapter" ? reveal.row : null }),
    [widths.adapter, setAdapter, reveal],
  );
  return { tag, adapter, showRow };
}
