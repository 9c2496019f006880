import { useEffect, useRef, useState, type CSSProperties } from "react";
import { checkForUpdate, closeUpdate, downloadAndInstall, restartProcess, type DownloadEvent, type UpdateInfo } from "../bridge";
import { rejectionText } from "../hooks/useScannerSession";
import { busyButton, handFocusOn } from "./focusHandover";
import { BANNER } from "./styles";

export const DOWNLOADING_TEXT = "Downloading...";
export const INSTALLING_TEXT = "Installing...";
export const RESTARTING_TEXT = "Restarting...";

// The button's text while bytes arrive: a percentage only once the total is known,
// never above 100 even when a server sends more than it announced.
export function downloadText(received: number, total: number): string {
  if (!(total > 0)) return DOWNLOADING_TEXT;
  return `${DOWNLOADING_TEXT} ${Math.min(100, Math.round((received / total) * 100))}%`;
}

const { ground: BANNER_GROUND, text: BANNER_TEXT, muted: BANNER_MUTED } = BANNER;

const bar: CSSProperties = {
  padding: "8px 12px",
  background: `var(--accent-bg, ${BANNER_GROUND})`,
  borderBottom: "1px solid var(--border)",
  display: "flex",
  alignItems: "center",
  gap: 10,
  fontSize: 12,
  flexShrink: 0,
};

// Asks once per load of the main window whether a newer signed package exists
// and, on the user's word, installs it and restarts. A failed check shows nothing.
export function UpdateBanner() {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const checked = useRef(false);
  // Set by Later: what the dropped update's calls answer afterwards changes nothing.
  const dropped = useRef(false);
  const banner = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (checked.current) return;
    checked.current = true;
    checkForUpdate().then(
      (found) => {
        if (found) setUpdate(found);
      },
      () => {},
    );
  }, []);

  if (!update) return null;

  const install = async () => {
    setFailure(null);
    setProgress(DOWNLOADING_TEXT);
    let received = 0;
    let total = 0;
    const failed = (error: unknown) => {
      if (dropped.current) return;
      setFailure(`Update failed: ${rejectionText(error)}`);
      setProgress(null);
    };
    try {
      await downloadAndInstall(update.rid, (event: DownloadEvent) => {
        if (event.event === "Started") {
          total = event.data.contentLength ?? 0;
        } else if (event.event === "Progress") {
          received += event.data.chunkLength;
          if (total > 0) setProgress(downloadText(received, total));
        } else if (event.event === "Finished") {
          setProgress(INSTALLING_TEXT);
        }
      });
    } catch (error) {
      failed(error);
      return;
    }
    if (dropped.current) return;
    setProgress(RESTARTING_TEXT);
    try {
      await restartProcess();
    } catch (error) {
      failed(error);
    }
  };

  const busy = progress !== null;
  return (
    <div ref={banner} role="status" aria-live="polite" data-testid="update-banner" style={bar}>
      {/* Light text: the banner stays dark in both themes. */}
      <span data-testid="update-text" style={{ flex: 1, color: failure ? "var(--danger-hover)" : BANNER_TEXT }}>
        {failure ?? `Update available: v${update.version}`}
      </span>
      <button
        type="button"
        data-testid="update-install"
        {...busyButton(busy, () => void install())}
        style={{
          padding: "4px 12px",
          borderRadius: 4,
          // Busy, it is drawn as an outline whose light text keeps its contrast,
          // where a faded fill would not.
          border: busy ? "1px solid var(--accent, #4f8cff)" : "none",
          background: busy ? "transparent" : "var(--accent, #4f8cff)",
          color: busy ? BANNER_TEXT : "var(--on-accent, white)",
          fontSize: 11,
          fontWeight: 600,
          cursor: busy ? "default" : "pointer",
        }}
      >
        {progress ?? "Update"}
      </button>
      <button
        type="button"
        data-testid="update-later"
        onClick={() => {
          dropped.current = true;
          // The banner goes: its focus goes on to the top bar below it.
          handFocusOn(banner.current);
          setUpdate(null);
          closeUpdate(update.rid).catch(() => {});
        }}
        style={{
          padding: "4px 8px",
          borderRadius: 4,
          border: "1px solid var(--border)",
          background: "transparent",
          color: BANNER_MUTED,
          fontSize: 11,
        }}
      >
        Later
      </button>
    </div>
  );
}
