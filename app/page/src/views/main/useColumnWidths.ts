import { useCallback, useMemo, useState } from "react";
import type { RevealRow } from "../../components/DataTable";

export type TableName = "tag" | "adapter";

export interface TableWidths {
  widths: Readonly<Record<string, number>>;
  setWidth: (key: string, px: number) => void;
  // The row the sidebar last asked to show, until the table has shown it.
  reveal: RevealRow | null;
  revealed: () => void;
}

// The tables' dragged column widths, kept in the window so they hold across
// polls, reconnects, mode and layout switches; and the row a sidebar entry shows.
export function useColumnWidths() {
  const [widths, setWidths] = useState<Record<TableName, Record<string, number>>>({ tag: {}, adapter: {} });
  const [reveal, setReveal] = useState<{ table: TableName; row: RevealRow; done?: boolean } | null>(null);
  const setTag = useCallback((key: string, px: number) => setWidths((w) => ({ ...w, tag: { ...w.tag, [key]: px } })), []);
  const setAdapter = useCallback((key: string, px: number) => setWidths((w) => ({ ...w, adapter: { ...w.adapter, [key]: px } })), []);
  const showRow = useCallback(
    (table: TableName, name: string) => setReveal((r) => ({ table, row: { key: "name", value: name, seq: (r?.row.seq ?? 0) + 1 } })),
    [],
  );
  const revealed = useCallback(() => setReveal((r) => (r ? { ...r, done: true } : r)), []);
  const pending = reveal && !reveal.done ? reveal : null;
  const tag = useMemo<TableWidths>(
    () => ({ widths: widths.tag, setWidth: setTag, reveal: pending?.table === "tag" ? pending.row : null, revealed }),
    [widths.tag, setTag, pending, revealed],
  );
  const adapter = useMemo<TableWidths>(
    () => ({ widths: widths.adapter, setWidth: setAdapter, reveal: pending?.table === "adapter" ? pending.row : null, revealed }),
    [widths.adapter, setAdapter, pending, revealed],
  );
  return { tag, adapter, showRow };
}
