import { useCallback, useState } from "react";
import type { CompactTab } from "./CompactTabs";
import type { Pane } from "./LowerPane";

// What the user chose to see; kept here so it outlives a switch between the
// wide and the narrow layout.
export function useViewChoices() {
  const [hex, setHex] = useState(false);
  const [mainView, setMainView] = useState<"table" | "objects">("table");
  const [lowerPane, setLowerPane] = useState<Pane>("log");
  const [compactTab, setCompactTab] = useState<CompactTab>("connect");
  // The table in view, in either layout (a sidebar entry shows its row there).
  const showTable = useCallback(() => {
    setMainView("table");
    setCompactTab("data");
  }, []);
  return {
    showTable,
    hex,
    toggleHex: () => setHex((h) => !h),
    mainView,
    toggleObjects: () => setMainView((v) => (v === "objects" ? "table" : "objects")),
    lowerPane,
    setLowerPane,
    compactTab,
    setCompactTab,
  };
}
