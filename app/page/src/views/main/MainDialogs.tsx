// The dialogs over the main window: the write dialog, the tool dialogs, the
// CIP Object browser, the EDS import and the about box.
import { AboutDialog } from "../../components/AboutDialog";
import { CipObjectBrowser } from "../../components/CipObjectBrowser";
import { EdsImportDialog } from "../../components/EdsImportDialog";
import { WriteValueDialog } from "../../components/WriteValueDialog";
import type { AppendLog } from "../../lib/types";
import { editorTypeFor, writeTypeOptions } from "../../lib/values";
import { ScannerToolDialogs } from "./ScannerToolDialogs";
import type { MainDialog } from "./useDialogs";
import type { StoredModels } from "./useStoredModels";
import type { WriteFlow } from "./useWriteFlow";

interface MainDialogsProps {
  write: WriteFlow;
  open: ReadonlySet<MainDialog>;
  onClose: (dialog: MainDialog) => void;
  onConnect: (host: string, port: number) => void;
  models: StoredModels;
  onLog: AppendLog;
}

export function MainDialogs({ write, open, onClose, onConnect, models, onLog }: MainDialogsProps) {
  const { target } = write;
  return (
    <>
      {target && (
        <WriteValueDialog
          address={target.name}
          currentValue={target.currentValue}
          currentDataType={editorTypeFor(target.type)}
          types={writeTypeOptions}
          busy={write.writing}
          onSubmit={(text, type) => void write.submit(text, type)}
          onCancel={write.cancel}
        />
      )}
      <ScannerToolDialogs open={open} onClose={onClose} onConnect={onConnect} onLog={onLog} />
      {open.has("cipObject") && <CipObjectBrowser eds={models.edsIndex} onLog={onLog} onClose={() => onClose("cipObject")} />}
      {open.has("eds") && (
        <EdsImportDialog eds={models.edsModel} onImport={models.edsImported} onClear={models.edsRemoved} onClose={() => onClose("eds")} />
      )}
      {open.has("about") && <AboutDialog onClose={() => onClose("about")} />}
    </>
  );
}
