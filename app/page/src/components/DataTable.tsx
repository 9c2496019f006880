import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { pageLocale } from "../lib/locale";
import { copyText } from "../lib/clipboard";
import { onActivateKey } from "./activateKey";
import { DeviceText } from "./DeviceText";
import { useVirtualRows } from "./useVirtualRows";

export interface Column {
  key: string;
  label: string;
  width?: string;
  // Body cell padding where the column's content needs more of its width.
  cellPadding?: string;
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

// Indices of `texts` in sorted order; equal texts keep their given order in both directions.
function sortOrder(texts: readonly string[], dir: "asc" | "desc"): number[] {
  const sign = dir === "asc" ? 1 : -1;
  return texts.map((_, i) => i).sort((a, b) => sign * compareText(texts[a], texts[b]) || a - b);
}

// A sorted copy; equal rows keep their given order in both directions.
export function sortRows<R extends Row>(data: readonly R[], key: string, dir: "asc" | "desc"): R[] {
  return sortOrder(data.map((row) => cellText(row[key])), dir).map((i) => data[i]);
}

// The order of the last sort, kept while the sorted column's texts stand: a
// poll that changes only other columns puts the new rows in the same places
// without comparing them again.
interface SortMemo {
  key: string;
  dir: "asc" | "desc";
  texts: string[];
  order: number[];
}

function useSortedRows<R extends Row>(data: readonly R[], sort: SortState): readonly R[] {
  const last = useRef<SortMemo | null>(null);
  return useMemo(() => {
    if (!sort) return data;
    const texts = data.map((row) => cellText(row[sort.key]));
    const kept = last.current;
    if (kept && kept.key === sort.key && kept.dir === sort.dir && kept.texts.length === texts.length && kept.texts.every((t, i) => t === texts[i])) {
      return kept.order.map((i) => data[i]);
    }
    const order = sortOrder(texts, sort.dir);
    last.current = { key: sort.key, dir: sort.dir, texts, order };
    return order.map((i) => data[i]);
  }, [data, sort]);
}

// A plain cell: the value's text, cut to the column with the whole text as tooltip.
export function TextCell({ value }: { value: unknown }) {
  return <DeviceText text={cellText(value)} />;
}

// A column's width is its least: one whose header text does not fit in it (upper
// case, spaced, with the sort arrow) grows to the header, so no label is cut.
function useHeaderFit(head: RefObject<HTMLTableRowElement | null>, columns: readonly Column[], sort: SortState) {
  const [widths, setWidths] = useState<Record<string, string>>({});
  useLayoutEffect(() => {
    const cells = head.current?.children;
    if (!cells) return;
    const grown: Record<string, string> = {};
    columns.forEach((c, i) => {
      const th = cells[i] as HTMLElement | undefined;
      if (!c.width || !th) return;
      const kept = widths[c.key];
      // The web view's scroll width leaves out the right padding of a clipped cell.
      if (th.scrollWidth > th.clientWidth) grown[c.key] = `${th.scrollWidth + (parseFloat(getComputedStyle(th).paddingRight) || 0)}px`;
      else if (kept) grown[c.key] = kept;
    });
    const same = Object.keys(grown).length === Object.keys(widths).length && Object.entries(grown).every(([k, w]) => widths[k] === w);
    if (!same) setWidths(grown);
  }, [head, columns, sort, widths]);
  return widths;
}

function sameRow(a: Row, b: Row): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}

interface BodyRowProps<R extends Row> {
  row: R;
  index: number;
  columns: readonly Column[];
  hovered: boolean;
  testId?: string;
  onRowClick?: (row: R, index: number) => void;
  renderCell?: (key: string, row: R, index: number) => ReactNode;
  onHover: (index: number, inside: boolean) => void;
}

function BodyRowOf<R extends Row>({ row, index, columns, hovered, testId, onRowClick, renderCell, onHover }: BodyRowProps<R>) {
  return (
    <tr
      data-row
      data-testid={testId ? `${testId}-row` : undefined}
      data-index={index}
      tabIndex={onRowClick ? 0 : undefined}
      onClick={() => onRowClick?.(row, index)}
      onKeyDown={onRowClick ? onActivateKey(() => onRowClick(row, index)) : undefined}
      onMouseEnter={() => onHover(index, true)}
      onMouseLeave={() => onHover(index, false)}
      style={{
        background: hovered || index % 2 === 1 ? "var(--hover-overlay)" : "transparent",
        cursor: onRowClick ? "pointer" : undefined,
      }}
    >
      {columns.map((c) => (
        <td
          key={c.key}
          data-column={c.key}
          className="data-cell"
          title="Double-click to copy"
          onDoubleClick={() => void copyText(cellText(row[c.key]))}
          style={c.cellPadding ? { padding: c.cellPadding } : undefined}
        >
          {renderCell ? renderCell(c.key, row, index) : <TextCell value={row[c.key]} />}
        </td>
      ))}
    </tr>
  );
}

// A poll hands the table new row objects; a row whose fields all stand is not
// drawn again (nor are its cells), so a poll costs the rows it changed.
const BodyRow = memo(BodyRowOf, (a, b) => {
  const { row: ra, ...pa } = a;
  const { row: rb, ...pb } = b;
  return sameRow(ra, rb) && (Object.keys(pa) as Array<keyof typeof pa>).every((k) => pa[k] === pb[k]);
}) as typeof BodyRowOf;

// Body rows are 12 px text with 6 px padding and a border; measured once drawn.
const ESTIMATED_ROW_PX = 31;

export function DataTable<R extends Row>({ columns, data, emptyMessage, onRowClick, renderCell, testId }: DataTableProps<R>) {
  const [sort, setSort] = useState<SortState>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const rows = useSortedRows(data, sort);
  const body = useRef<HTMLTableSectionElement>(null);
  const shown = useVirtualRows(body, rows.length, ESTIMATED_ROW_PX);
  const head = useRef<HTMLTableRowElement>(null);
  const headerWidths = useHeaderFit(head, columns, sort);

  const hover = useCallback((index: number, inside: boolean) => setHovered((h) => (inside ? index : h === index ? null : h)), []);

  const clickHeader = (key: string) =>
    setSort((s) => (s && s.key === key ? { key, dir: s.dir === "asc" ? "desc" : "asc" } : { key, dir: "asc" }));

  const spacer = (height: number) =>
    height > 0 ? (
      <tr aria-hidden style={{ height }}>
        <td colSpan={columns.length} style={{ padding: 0 }} />
      </tr>
    ) : null;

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
        // A poll's redraw of the rows lays out only the table.
        contain: "content",
      }}
    >
      {/* Fixed layout holds the columns at their widths whatever the texts' lengths. */}
      <table style={{ width: "100%", borderCollapse: "collapse", tableLayout: "fixed" }}>
        <colgroup>
          {columns.map((c) => (
            <col key={c.key} style={{ width: headerWidths[c.key] ?? c.width }} />
          ))}
        </colgroup>
        <thead>
          <tr ref={head}>
            {columns.map((c) => {
              const sorted = sort?.key === c.key ? sort.dir : null;
              return (
                <th
                  key={c.key}
                  tabIndex={0}
                  onClick={() => clickHeader(c.key)}
                  onKeyDown={onActivateKey(() => clickHeader(c.key))}
                  aria-sort={sorted === "asc" ? "ascending" : sorted === "desc" ? "descending" : undefined}
                  title={c.label || undefined}
                  style={{
                    padding: "8px 12px",
                    fontSize: 11,
                    fontWeight: 600,
                    textTransform: "uppercase",
                    letterSpacing: "0.05em",
                    color: "var(--text-muted)",
                    whiteSpace: "nowrap",
                    overflow: "hidden",
                    textOverflow: "ellipsis",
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
        <tbody className="mono" ref={body}>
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
            <>
              {spacer(shown.before)}
              {rows.slice(shown.start, shown.end).map((row, offset) => {
                const index = shown.start + offset;
                return (
                  <BodyRow<R>
                    key={index}
                    row={row}
                    index={index}
                    columns={columns}
                    hovered={hovered === index}
                    testId={testId}
                    onRowClick={onRowClick}
                    renderCell={renderCell}
                    onHover={hover}
                  />
                );
              })}
              {spacer(shown.after)}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}
