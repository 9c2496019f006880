import { useState } from "react";
import type { EdsIndex } from "../lib/eds";
import type { AppendLog } from "../lib/types";
import { CipConsole } from "./CipConsole";
import { CipObjectTree } from "./CipObjectTree";
import { MODAL_SIZES, Modal, ModalHeader } from "./Modal";
import { smallToggle } from "./styles";

type Tab = "tree" | "console";

interface CipObjectBrowserProps {
  onClose: () => void;
  onLog: AppendLog;
  eds: EdsIndex;
}

export function CipObjectBrowser({ onClose, onLog, eds }: CipObjectBrowserProps) {
  const [tab, setTab] = useState<Tab>("tree");
  return (
    <Modal onClose={onClose} size={MODAL_SIZES.CipObjectBrowser} label="CIP Object Browser" testId="cip-browser">
      <ModalHeader title="CIP Object Browser" onClose={onClose} />
      <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
        {(["tree", "console"] as const).map((t) => (
          <button key={t} type="button" data-testid={`browser-tab-${t}`} aria-pressed={tab === t} onClick={() => setTab(t)} style={smallToggle(tab === t)}>
            {t === "tree" ? "Tree" : "Console"}
          </button>
        ))}
        {eds.params.length > 0 && (
          <span data-testid="browser-eds" style={{ fontSize: 10, color: "var(--text-muted)" }}>{`EDS: ${eds.params.length} params`}</span>
        )}
      </div>
      {/* The tree starts over each time its tab is shown; the console keeps its fields and reply. */}
      {tab === "tree" && (
        <div style={{ maxHeight: "60vh", overflow: "auto" }}>
          <CipObjectTree eds={eds} onLog={onLog} />
        </div>
      )}
      <div style={{ display: tab === "console" ? "flex" : "none", flexDirection: "column", minHeight: 0, overflow: "auto" }}>
        <CipConsole onLog={onLog} />
      </div>
    </Modal>
  );
}
