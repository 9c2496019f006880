import { CipObjectTree } from "../../components/CipObjectTree";
import type { EdsIndex } from "../../lib/eds";
import type { AppendLog } from "../../lib/types";

// The main window's Objects view: the object tree in a box that shares the
// height with the lower pane.
export function ObjectsView({ eds, onLog }: { eds: EdsIndex; onLog: AppendLog }) {
  return (
    <div data-testid="object-tree" style={{ flex: 1, minHeight: 80, overflow: "auto", padding: "4px 0" }}>
      <CipObjectTree eds={eds} onLog={onLog} />
    </div>
  );
}
