import { listen, type EventRecord, type UnlistenFn } from "../bridge";

// The shell tells each download's end: the file it wrote, or why nothing was.
export const DOWNLOAD_FINISHED_EVENT = "download-finished";
export const DOWNLOAD_FAILED_EVENT = "download-failed";
export const DOWNLOAD_REFUSED = "the web view refused the download";

export type SaveOutcome = { saved: true; path: string } | { saved: false; reason: string };

interface DownloadEnd {
  file_name: string;
  path?: string;
  reason?: string;
}

interface Waiter {
  fileName: string;
  settle: (outcome: SaveOutcome) => void;
}

// Saves still waiting for the shell's word, oldest first; the subscription lasts
// while any waits, so two saves of one name take the two reports in turn.
const waiting: Waiter[] = [];
let subscription: Promise<UnlistenFn[]> | null = null;

function release(): void {
  if (waiting.length > 0 || !subscription) return;
  const ending = subscription;
  subscription = null;
  ending.then((unlisten) => unlisten.forEach((fn) => fn()), () => {});
}

function drop(waiter: Waiter): void {
  const at = waiting.indexOf(waiter);
  if (at >= 0) waiting.splice(at, 1);
  release();
}

function heard(outcome: (end: DownloadEnd) => SaveOutcome) {
  return ({ payload }: EventRecord<DownloadEnd>) => {
    const waiter = waiting.find((w) => w.fileName === payload?.file_name);
    if (!waiter) return;
    drop(waiter);
    waiter.settle(outcome(payload));
  };
}

function subscribe(): Promise<UnlistenFn[]> {
  if (!subscription) {
    const made = Promise.all([
      listen<DownloadEnd>(DOWNLOAD_FINISHED_EVENT, heard((end) => ({ saved: true, path: String(end.path ?? "") }))),
      listen<DownloadEnd>(DOWNLOAD_FAILED_EVENT, heard((end) => ({ saved: false, reason: String(end.reason ?? "") }))),
    ]);
    subscription = made;
    made.catch(() => {
      if (subscription === made) subscription = null;
    });
  }
  return subscription;
}

// Hands a text to the web view as a download through a temporary link; false
// when the web view refused it.
function offer(fileName: string, text: string, type: string): boolean {
  let url: string | null = null;
  const link = document.createElement("a");
  try {
    url = URL.createObjectURL(new Blob([text], { type }));
    link.href = url;
    link.download = fileName;
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    return true;
  } catch {
    return false;
  } finally {
    link.remove();
    if (url) URL.revokeObjectURL(url);
  }
}

// Saves a text as a download and answers once the shell has said where it was
// written or why it was not, so callers never report a save that did not happen.
export async function saveText(fileName: string, text: string, type: string): Promise<SaveOutcome> {
  let settle: (outcome: SaveOutcome) => void = () => {};
  const told = new Promise<SaveOutcome>((resolve) => (settle = resolve));
  const waiter: Waiter = { fileName, settle };
  waiting.push(waiter);
  try {
    await subscribe();
  } catch (error) {
    drop(waiter);
    return { saved: false, reason: `no word from the shell on downloads (${error instanceof Error ? error.message : String(error)})` };
  }
  if (!offer(fileName, text, type)) {
    drop(waiter);
    return { saved: false, reason: DOWNLOAD_REFUSED };
  }
  return told;
}

export function saveOutcomeText(outcome: SaveOutcome): string {
  return outcome.saved ? `Saved: ${outcome.path}` : `Export failed: ${outcome.reason}`;
}
