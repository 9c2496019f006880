import { useMemo, useState, type ReactNode } from "react";
import { pageLocale } from "../lib/locale";
import { copyText } from "../lib/clipboard";

export interface Column {
  key: string;
  label: string;
  width?: string;
}

export type Row = Record<string, unknown>;

interface DataTableProps<R extends Row> {
  columns: readonly Column[];
  data: readonly R[];
  emptyMessage?: string;
  onRowClick?: (row: R, index: number) => void;
  renderCell?: (key: string, row: R, index: number) => ReactNode;
  testId?: string;
}

type SortState = { key: string; dir: "asc" | "desc" } | null;

export function cellText(value: unknown): string {
  return value == null ? "" : String(value);
}

let collator: Intl.Collator | null = null;
function compareText(a: string, b: string): number {
  collator ??= new Intl.Collator(pageLocale(), { numeric: true });
  return collator.compare(a, b);
}

// A sorted copy; equal rows keep their given order in both directions.
export function sortRows<R extends Row>(data: readonly R[], key: string, dir: "asc" | "desc"): R[] {
  const sign = dir === "asc" ? 1 : -1;
  return data
    .map((row, i) => ({ row, i, text: cellText(row[key]) }))
    .sort((a, b) => sign * compareText(a.text, b.text) || a.i - b.i)
    .map((e) => e.row);
}

export function DataTable<R extends Row>({ columns, data, emptyMessage, onRowClick, renderCell, testId }: DataTableProps<R>) {
  const [sort, setSort] = useState<SortState>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const rows = useMemo(() => (sort ? sortRows(data, sort.key, sort.dir) : data), [data, sort]);

  const clickHeader = (key: string) =>
    setSort((s) => (s && s.key === key ? { key, dir: s.dir === "asc" ? "desc" : "asc" } : { key, dir: "asc" }));

  return (
    <div
      data-testid={testId}
      style={{
        flex: 1,
        minHeight: 0,
        height: "100%",
        overflow: "auto",
        background: "var(--card)",
        border: "1px solid var(--border)",
        borderRadius: 10,
      }}
    >
      <table style={{ width: "100%", borderCollapse: "collapse" }}>
        <thead>
          <tr>
            {columns.map((c) => {
              const sorted = sort?.key === c.key ? sort.dir : null;
              return (
                <th
                  key={c.key}
                  onClick={() => clickHeader(c.key)}
                  aria-sort={sorted === "asc" ? "ascending" : sorted === "desc" ? "descending" : undefined}
                  style={{
                    width: c.width,
                    padding: "8px 12px",
                    fontSize: 11,
                    fontWeight: 600,
                    textTransform: "uppercase",
                    letterSpacing: "0.05em",
                    color: "var(--text-muted)",
                    whiteSpace: "nowrap",
                    userSelect: "none",
                    WebkitUserSelect: "none",
                    textAlign: "left",
                    borderBottom: "1px solid var(--border)",
                    position: "sticky",
                    top: 0,
                    background: "var(--card)",
                    cursor: "pointer",
                    zIndex: 1,
                  }}
                >
                  {c.label}
                  {sorted && (
                    <span aria-hidden style={{ marginLeft: 4, color: "var(--accent)", fontSize: 9 }}>
                      {sorted === "asc" ? "▲" : "▼"}
                    </span>
                  )}
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody className="mono">
          {rows.length === 0 ? (
            <tr>
              <td
                colSpan={columns.length}
                data-testid={testId ? `${testId}-empty` : undefined}
                style={{ textAlign: "center", color: "var(--text-muted)", fontSize: 13, padding: 48 }}
              >
                {emptyMessage ?? "No data"}
              </td>
            </tr>
          ) : (
            rows.map((row, index) => (
              <tr
                key={index}
                data-testid={testId ? `${testId}-row` : undefined}
                data-index={index}
                onClick={() => onRowClick?.(row, index)}
                onMouseEnter={() => setHovered(index)}
                onMouseLeave={() => setHovered((h) => (h === index ? null : h))}
                style={{
                  background: hovered === index || index % 2 === 1 ? "var(--hover-overlay)" : "transparent",
                  cursor: onRowClick ? "pointer" : undefined,
                }}
              >
                {columns.map((c) => (
                  <td
                    key={c.key}
                    data-column={c.key}
                    title="Double-click to copy"
                    onDoubleClick={() => void copyText(cellText(row[c.key]))}
                    style={{
                      padding: "6px 12px",
                      fontSize: 12,
                      borderBottom: "1px solid var(--border)",
                      whiteSpace: "nowrap",
                    }}
                  >
                    {renderCell ? renderCell(c.key, row, index) : cellText(row[c.key])}
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
