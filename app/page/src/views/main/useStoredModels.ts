import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { readDecoders } from "../../lib/decoderStore";
import { buildEdsIndex, type EdsModel } from "../../lib/eds";
import { readEds } from "../../lib/edsStore";
import type { AppendLog } from "../../lib/types";

// The EDS model the window starts with and keeps, its index, and the log lines
// of its import and removal. Stored data that could not be read at start (the
// model or the decoders) is told in the log, once.
export function useStoredModels(appendLog: AppendLog) {
  const [start] = useState(() => ({ eds: readEds(), decoders: readDecoders() }));
  const [edsModel, setEdsModel] = useState<EdsModel | null>(start.eds.value);
  const edsIndex = useMemo(() => buildEdsIndex(edsModel), [edsModel]);
  const told = useRef(false);

  useEffect(() => {
    if (told.current) return;
    told.current = true;
    for (const notice of [...start.eds.notices, ...start.decoders.notices]) appendLog("error", notice);
  }, [start, appendLog]);

  const edsImported = useCallback(
    (model: EdsModel) => {
      setEdsModel(model);
      appendLog("info", `EDS imported: ${model.fileName} (${model.params.length} params)`);
    },
    [appendLog],
  );

  const edsRemoved = useCallback(() => {
    setEdsModel(null);
    appendLog("info", "EDS removed");
  }, [appendLog]);

  return { edsModel, edsIndex, edsImported, edsRemoved };
}

export type StoredModels = ReturnType<typeof useStoredModels>;
