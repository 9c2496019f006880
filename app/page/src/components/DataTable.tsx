import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { pageLocale } from "../lib/locale";
import { copyText } from "../lib/clipboard";
import { onActivateKey } from "./activateKey";
import { DeviceText } from "./DeviceText";
import { useVirtualRows } from "./useVirtualRows";
import { listNameRuns, type NameRun } from "../lib/nameCut";
import { FREE_COLUMN_MIN_PX, MIN_COLUMN_PX, fitColumnWidth, fitWidths, useBoxWidth, useColumnDrag } from "./columnWidths";

export interface Column {
  key: string;
  label: string;
  width?: string;
  // Body cell padding where the column's content needs more of its width.
  cellPadding?: string;
  // Header cell padding where the label needs more of a narrow column's width.
  headerPadding?: string;
  // "middle": a long text is cut where it tells least (tag names): the members
  // that tell it from the rows above and below it, and its last one, stay.
  cut?: "middle";
}

// A change of `seq` focuses and shows the first row whose `key` field is `value`.
export interface RevealRow {
  key: string;
  value: unknown;
  seq: number;
}

export type Row = Record<string, unknown>;

interface DataTableProps<R extends Row> {
  columns: readonly Column[];
  data: readonly R[];
  emptyMessage?: string;
  onRowClick?: (row: R, index: number) => void;
  // `runs`: for a middle-cut column, how the value is cut against its shown neighbours.
  renderCell?: (key: string, row: R, index: number, runs?: readonly NameRun[]) => ReactNode;
  testId?: string;
  // Widths the user dragged, in px by column key; kept by the owner when given,
  // so they outlive the table (a reconnect, a layout switch).
  widths?: Readonly<Record<string, number>>;
  onWidthChange?: (key: string, px: number) => void;
  reveal?: RevealRow | null;
  // The reveal was carried out; a table drawn again later does not repeat it.
  onRevealed?: () => void;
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
export function TextCell({ value, cut, runs }: { value: unknown; cut?: "middle"; runs?: readonly NameRun[] }) {
  return <DeviceText text={cellText(value)} cut={cut} runs={runs} />;
}

type RowRuns = Readonly<Record<string, readonly NameRun[]>>;

// Per shown row, the runs of its middle-cut columns against the rows shown
// above and below it. Kept while those columns' texts stand, so a poll that
// changes only values hands the rows the same runs.
function useNameRuns<R extends Row>(rows: readonly R[], columns: readonly Column[]): readonly RowRuns[] | null {
  const keys = columns.filter((c) => c.cut === "middle").map((c) => c.key);
  const keysText = keys.join("\0");
  const last = useRef<{ keys: string; texts: string[][]; runs: RowRuns[] } | null>(null);
  return useMemo(() => {
    if (keys.length === 0) return null;
    const texts = keys.map((k) => rows.map((row) => cellText(row[k])));
    const kept = last.current;
    const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((t, i) => t === b[i]);
    if (kept && kept.keys === keysText && kept.texts.every((col, j) => same(col, texts[j]))) return kept.runs;
    const perColumn = texts.map(listNameRuns);
    const runs = rows.map((_, i) => Object.fromEntries(keys.map((k, j) => [k, perColumn[j][i]])));
    last.current = { keys: keysText, texts, runs };
    return runs;
    // keysText stands for keys.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, keysText]);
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
  // The table's one Tab stop.
  tabStop: boolean;
  testId?: string;
  onRowClick?: (row: R, index: number) => void;
  renderCell?: (key: string, row: R, index: number, runs?: readonly NameRun[]) => ReactNode;
  runs?: RowRuns;
  onHover: (index: number, inside: boolean) => void;
}

function BodyRowOf<R extends Row>({ row, index, columns, hovered, tabStop, testId, onRowClick, renderCell, runs, onHover }: BodyRowProps<R>) {
  return (
    <tr
      data-row
      data-testid={testId ? `${testId}-row` : undefined}
      data-index={index}
      tabIndex={onRowClick ? (tabStop ? 0 : -1) : undefined}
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
          {renderCell ? renderCell(c.key, row, index, runs?.[c.key]) : <TextCell value={row[c.key]} cut={c.cut} runs={runs?.[c.key]} />}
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

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

// The px a column takes at least: the user's width, the grown or given one, or
// the free columns' share.
function columnPx(width: string | undefined): number {
  const px = width && width.endsWith("px") ? parseFloat(width) : NaN;
  return Number.isFinite(px) ? px : FREE_COLUMN_MIN_PX;
}

export function DataTable<R extends Row>({
  columns,
  data,
  emptyMessage,
  onRowClick,
  renderCell,
  testId,
  widths,
  onWidthChange,
  reveal,
  onRevealed,
}: DataTableProps<R>) {
  const [sort, setSort] = useState<SortState>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const rows = useSortedRows(data, sort);
  const nameRuns = useNameRuns(rows, columns);
  const box = useRef<HTMLDivElement>(null);
  const boxWidth = useBoxWidth(box);
  const table = useRef<HTMLTableElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  const shown = useVirtualRows(body, rows.length, ESTIMATED_ROW_PX);
  const head = useRef<HTMLTableRowElement>(null);
  const headerWidths = useHeaderFit(head, columns, sort);
  const [ownWidths, setOwnWidths] = useState<Record<string, number>>({});
  const userWidths = widths ?? ownWidths;
  const setWidth = useCallback(
    (key: string, px: number) => (onWidthChange ? onWidthChange(key, px) : setOwnWidths((w) => ({ ...w, [key]: px }))),
    [onWidthChange],
  );
  const columnDrag = useColumnDrag(setWidth);

  // One Tab stop per table: the active row while it is drawn, else the first
  // drawn row; without focusable rows, the active header.
  const [active, setActive] = useState(0);
  const [activeHeader, setActiveHeader] = useState(0);
  const rowsFocusable = onRowClick !== undefined && rows.length > 0;
  const activeRow = clamp(active, 0, Math.max(0, rows.length - 1));
  const tabRow = activeRow >= shown.start && activeRow < shown.end ? activeRow : shown.start;
  const pendingFocus = useRef<number | null>(null);

  const hover = useCallback((index: number, inside: boolean) => setHovered((h) => (inside ? index : h === index ? null : h)), []);

  const clickHeader = (key: string) => {
    if (columnDrag.dragged.current) {
      columnDrag.dragged.current = false;
      return;
    }
    setSort((s) => (s && s.key === key ? { key, dir: s.dir === "asc" ? "desc" : "asc" } : { key, dir: "asc" }));
  };

  const rowElement = (index: number) => body.current?.querySelector<HTMLElement>(`tr[data-row][data-index="${index}"]`) ?? null;
  const focusElement = (el: HTMLElement) => {
    el.focus();
    el.scrollIntoView?.({ block: "nearest" });
  };
  // A row outside the drawn window is scrolled to first and focused once drawn.
  const focusRow = (index: number) => {
    if (rows.length === 0) return;
    const target = clamp(index, 0, rows.length - 1);
    setActive(target);
    const el = rowElement(target);
    if (el) {
      focusElement(el);
      return;
    }
    pendingFocus.current = target;
    const drawn = body.current?.querySelector<HTMLElement>("tr[data-row]");
    if (box.current) box.current.scrollTop = target * (drawn?.getBoundingClientRect().height || ESTIMATED_ROW_PX);
  };
  useLayoutEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    const el = rowElement(index);
    if (el) {
      pendingFocus.current = null;
      focusElement(el);
    }
  });

  const revealSeq = reveal?.seq;
  useEffect(() => {
    if (!reveal) return;
    const index = rows.findIndex((row) => Object.is(row[reveal.key], reveal.value));
    if (index >= 0) focusRow(index);
    onRevealed?.();
    // Only a new request moves the focus, not a poll's new rows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [revealSeq]);

  const pageRows = () => {
    const drawn = body.current?.querySelector<HTMLElement>("tr[data-row]");
    const h = drawn?.getBoundingClientRect().height || ESTIMATED_ROW_PX;
    const view = box.current?.clientHeight ?? 0;
    return view > 0 ? Math.max(1, Math.floor(view / h) - 2) : 10;
  };

  const focusHeader = (index: number) => {
    const target = clamp(index, 0, columns.length - 1);
    setActiveHeader(target);
    (head.current?.children[target] as HTMLElement | undefined)?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTableElement>) => {
    const target = e.target as HTMLElement;
    const th = target.closest("th");
    const tr = target.closest<HTMLElement>("tr[data-row]");
    const moves: Record<string, () => void> = {};
    if (th && th === target) {
      const at = Number(th.dataset.index);
      Object.assign(moves, {
        ArrowLeft: () => focusHeader(at - 1),
        ArrowRight: () => focusHeader(at + 1),
        Home: () => focusHeader(0),
        End: () => focusHeader(columns.length - 1),
        ArrowDown: () => rowsFocusable && focusRow(activeRow),
      });
    } else if (tr && tr === target && onRowClick) {
      const at = Number(tr.dataset.index);
      Object.assign(moves, {
        ArrowDown: () => focusRow(at + 1),
        ArrowUp: () => (at === 0 ? focusHeader(activeHeader) : focusRow(at - 1)),
        Home: () => focusRow(0),
        End: () => focusRow(rows.length - 1),
        PageDown: () => focusRow(at + pageRows()),
        PageUp: () => focusRow(at - pageRows()),
        // The row's own control (the trend's Add), reached from the row.
        ArrowRight: () => tr.querySelector<HTMLElement>("button, [tabindex]")?.focus(),
      });
    } else if (tr && (e.key === "ArrowLeft" || e.key === "Escape")) {
      moves[e.key] = () => tr.focus();
    }
    const move = moves[e.key];
    if (!move || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    move();
  };

  const onFocus = (e: FocusEvent<HTMLTableElement>) => {
    const target = e.target as HTMLElement;
    if (target.matches("tr[data-row]")) setActive(Number(target.dataset.index));
    else if (target.matches("th")) setActiveHeader(Number(target.dataset.index));
  };

  const spacer = (height: number) =>
    height > 0 ? (
      <tr aria-hidden style={{ height }}>
        <td colSpan={columns.length} style={{ padding: 0 }} />
      </tr>
    ) : null;

  // A column's own width is the given one, or its header's where that is wider;
  // the user's width replaces it, but gives way where the box is too narrow for
  // all columns (a narrower window), so the columns after it stay in view.
  const ownWidth = (c: Column) => headerWidths[c.key] ?? c.width;
  const own = columns.map((c) => columnPx(ownWidth(c)));
  const wanted = columns.map((c, i) => userWidths[c.key] ?? own[i]);
  const drawn = fitWidths(wanted, own, boxWidth);
  const colWidth = (c: Column, i: number) => (userWidths[c.key] !== undefined ? `${drawn[i]}px` : ownWidth(c));
  // Where even the own widths do not fit, the table scrolls; a column without a
  // width keeps its room instead of shrinking to nothing.
  const minWidth = drawn.reduce((sum, w) => sum + w, 0);

  return (
    <div
      ref={box}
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
      <table
        ref={table}
        className="data-table"
        onKeyDown={onKeyDown}
        onFocus={onFocus}
        style={{ width: "100%", minWidth, borderCollapse: "collapse", tableLayout: "fixed" }}
      >
        <colgroup>
          {columns.map((c, i) => (
            <col key={c.key} style={{ width: colWidth(c, i) }} />
          ))}
        </colgroup>
        <thead>
          <tr ref={head}>
            {columns.map((c, i) => {
              const sorted = sort?.key === c.key ? sort.dir : null;
              return (
                <th
                  key={c.key}
                  data-column={c.key}
                  data-index={i}
                  tabIndex={!rowsFocusable && i === activeHeader ? 0 : -1}
                  onClick={() => clickHeader(c.key)}
                  onKeyDown={onActivateKey(() => clickHeader(c.key))}
                  aria-sort={sorted === "asc" ? "ascending" : sorted === "desc" ? "descending" : undefined}
                  title={c.label || undefined}
                  style={{
                    padding: c.headerPadding ?? "8px 12px",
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
                  <span data-label>{c.label}</span>
                  {sorted && (
                    <span data-sort-mark aria-hidden style={{ marginLeft: 4, color: "var(--accent)", fontSize: 9 }}>
                      {sorted === "asc" ? "▲" : "▼"}
                    </span>
                  )}
                  {i < columns.length - 1 && (
                    <span
                      role="separator"
                      aria-orientation="vertical"
                      aria-label={`Resize ${c.label || "column"}`}
                      data-testid={testId ? `${testId}-resize-${c.key}` : undefined}
                      className="column-edge"
                      onMouseDown={(e) => columnDrag.start(c.key, e)}
                      onClick={(e) => e.stopPropagation()}
                      onDoubleClick={(e) => {
                        e.stopPropagation();
                        if (table.current) setWidth(c.key, Math.max(MIN_COLUMN_PX, fitColumnWidth(table.current, c.key)));
                      }}
                    />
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
                    tabStop={index === tabRow}
                    testId={testId}
                    onRowClick={onRowClick}
                    renderCell={renderCell}
                    runs={nameRuns?.[index]}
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
