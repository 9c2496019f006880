// The two-column layout: the sidebar beside the table (or the Objects view)
// over the log and trend pane, with handles between them.
import type { ReactNode } from "react";
import { DragHandle } from "./parts";
import { TableToolbar } from "./TableToolbar";
import type { PaneDrag } from "./usePaneDrag";
import { LOWER_PANE_MIN, TABLE_MIN } from "./useTableSplit";

interface WideLayoutProps {
  sidebar: ReactNode;
  table: ReactNode;
  objects: ReactNode;
  lower: ReactNode;
  drag: PaneDrag;
  // null: the Objects toggle is not offered.
  objectsShown: boolean | null;
  onObjects: () => void;
  hex: boolean;
  onHex: () => void;
}

export function WideLayout({ sidebar, table, objects, lower, drag, objectsShown, onObjects, hex, onHex }: WideLayoutProps) {
  const { split } = drag;
  return (
    <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
      <aside
        data-testid="sidebar"
        style={{
          width: drag.sidebarWidth,
          flexShrink: 0,
          borderRight: "1px solid var(--border)",
          background: "var(--card)",
          padding: 16,
          overflowY: "auto",
          display: "flex",
          flexDirection: "column",
          gap: 16,
        }}
      >
        {sidebar}
      </aside>
      <DragHandle direction="column" testId="sidebar-handle" active={drag.dragging === "left"} onStart={drag.startDrag("left")} />
      <main style={{ flex: 1, minWidth: 0, minHeight: 0, overflow: "hidden", display: "flex", flexDirection: "column", padding: 8 }}>
        <TableToolbar objectsShown={objectsShown} onObjects={onObjects} hex={hex} onHex={onHex} />
        {objectsShown ? (
          objects
        ) : (
          <>
            {/* It gives way before the log pane does when the window is lower than both. */}
            <div ref={split.tableBox} style={{ height: split.height, minHeight: TABLE_MIN, flexShrink: 1, display: "flex", overflow: "auto" }}>
              {table}
            </div>
            <DragHandle direction="row" testId="table-handle" active={drag.dragging === "table"} onStart={drag.startDrag("table")} />
          </>
        )}
        <div ref={split.lowerPane} style={{ flex: "1 1 0", minHeight: LOWER_PANE_MIN, display: "flex", flexDirection: "column" }}>
          {lower}
        </div>
      </main>
    </div>
  );
}
