import { useCallback, useState } from "react";
import type { ToolDialog } from "./ScannerSidebar";

export type MainDialog = ToolDialog | "about";

// Open flags of the tool dialogs and the about box.
export function useDialogs() {
  const [open, setOpen] = useState<ReadonlySet<MainDialog>>(() => new Set());
  const openDialog = useCallback((dialog: MainDialog) => {
    setOpen((old) => new Set(old).add(dialog));
  }, []);
  const closeDialog = useCallback((dialog: MainDialog) => {
    setOpen((old) => {
      const next = new Set(old);
      next.delete(dialog);
      return next;
    });
  }, []);
  return { open, openDialog, closeDialog };
}
