// The write dialog's target and the submitted write, sent as the state at submit decides.
import { useCallback, useRef, useState } from "react";
import { invoke } from "../../bridge";
import { rejectionText } from "../../hooks/useScannerSession";
import { failureLine } from "../../lib/format";
import type { AppendLog } from "../../lib/types";
import { buildCipValue, isStructureType } from "../../lib/values";
import { writeTargetFor, type TagRow, type WriteTarget } from "./scannerRows";
import { writeCommandFor, type WriteContext } from "./writeCommand";

export function useWriteFlow(context: WriteContext, appendLog: AppendLog) {
  const [target, setTarget] = useState<WriteTarget | null>(null);
  const [writing, setWriting] = useState(false);
  // The submit runs after awaits; it reads the state of now.
  const latest = useRef(context);
  latest.current = context;

  // Stable, so a poll redraws only the rows it changed. A structure row opens
  // nothing: none of the dialog's types holds a structure.
  const openWrite = useCallback((row: Pick<TagRow, "name" | "type" | "value">) => {
    if (!isStructureType(row.type)) setTarget(writeTargetFor(row.name, row.type, row.value));
  }, []);
  const cancel = useCallback(() => setTarget(null), []);

  const submit = useCallback(
    async (text: string, type: string) => {
      const shown = target;
      if (!shown || writing) return;
      const write = writeCommandFor(latest.current, shown.name, buildCipValue(type, text));
      const command = write ? invoke(write.cmd, write.args) : null;
      if (!command) {
        setTarget(null);
        return;
      }
      setWriting(true);
      try {
        await command;
        appendLog("tx", `Write ${text} (${type}) to ${shown.name}`);
      } catch (e) {
        appendLog("error", failureLine("Write failed: ", rejectionText(e)));
      } finally {
        setWriting(false);
        // A dialog opened for another row after this one was cancelled stays.
        setTarget((t) => (t === shown ? null : t));
      }
    },
    [target, writing, appendLog],
  );

  return { target, writing, openWrite, submit, cancel };
}

export type WriteFlow = ReturnType<typeof useWriteFlow>;
