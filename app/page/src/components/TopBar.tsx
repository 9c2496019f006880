import { useRef } from "react";
import { Info, LogOut, Square } from "lucide-react";
import { useFocusHandover } from "./focusHandover";

interface TopBarProps {
  title: string;
  connected: boolean;
  onDisconnect?: () => void;
  // What the button that ends the mode's work says: "Disconnect", or
  // "Stop Simulator" where it stops the simulator.
  disconnectLabel?: string;
  onInfo?: () => void;
}

// The bar is the window's drag region; the button group opts out so it takes clicks.
export function TopBar({ title, connected, onDisconnect, disconnectLabel = "Disconnect", onInfo }: TopBarProps) {
  const buttons = useRef<HTMLDivElement>(null);
  // A Disconnect that went takes its focus to the Info button beside it.
  useFocusHandover(buttons);
  const Icon = disconnectLabel === "Disconnect" ? LogOut : Square;
  return (
    <header
      data-drag-region
      style={{
        height: 42,
        flexShrink: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "space-between",
        padding: "0 16px",
        borderBottom: "1px solid var(--border)",
        background: "var(--bg)",
      }}
    >
      <h1 style={{ fontSize: 13, fontWeight: 600, color: "var(--text)" }}>{title}</h1>
      <div ref={buttons} data-no-drag style={{ display: "flex", alignItems: "center", gap: 6 }}>
        {connected && onDisconnect && (
          <button
            type="button"
            aria-label={disconnectLabel}
            data-testid="topbar-disconnect"
            onClick={onDisconnect}
            style={{
              display: "flex",
              alignItems: "center",
              gap: 5,
              padding: "5px 10px",
              borderRadius: 6,
              fontSize: 12,
              fontWeight: 600,
              border: "1px solid var(--danger)",
              color: "var(--danger)",
            }}
          >
            <Icon size={13} aria-hidden />
            {disconnectLabel}
          </button>
        )}
        {onInfo && (
          <button
            type="button"
            aria-label="Info"
            data-testid="topbar-info"
            onClick={onInfo}
            style={{
              width: 28,
              height: 28,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              background: "var(--card)",
              border: "1px solid var(--border)",
              borderRadius: 6,
              color: "var(--text-muted)",
            }}
          >
            <Info size={15} aria-hidden />
          </button>
        )}
      </div>
    </header>
  );
}
