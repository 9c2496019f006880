// The shell loads the page again when its web process ends. The new page starts
// with nothing shown, so a scanner session or a simulator that the page before
// it left running would run on where no one sees it: both are ended, and the
// log says so. At the first load nothing runs and nothing is logged.
import { useEffect, useRef } from "react";
import { invoke } from "../../bridge";
import type { AppendLog } from "../../lib/types";

export const UNSEEN_SESSION_TEXT = "Disconnected: the page was reloaded while connected";
export const UNSEEN_SIMULATOR_TEXT = "Simulator stopped: the page was reloaded while it ran";

// What this page has begun itself since it loaded: that is its own to show.
export interface OwnWork {
  scanner: boolean;
  simulator: boolean;
}

export function useEndUnseenWork(own: OwnWork, appendLog: AppendLog): void {
  const latest = useRef(own);
  latest.current = own;
  const checked = useRef(false);
  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    const end = (status: string, kind: keyof OwnWork, stop: string, text: string) =>
      invoke<boolean>(status)
        .then(async (running) => {
          // A connect or start on this page meanwhile replaces what ran before.
          if (running !== true || latest.current[kind]) return;
          await invoke(stop);
          appendLog("info", text);
        })
        .catch(() => {});
    void end("scanner_status", "scanner", "disconnect", UNSEEN_SESSION_TEXT);
    void end("sim_status", "simulator", "sim_stop", UNSEEN_SIMULATOR_TEXT);
  }, [appendLog]);
}
