import type { ReadFailure } from "../hooks/useScannerSession";
import { formatClockTime } from "../lib/format";
import { pageLocale } from "../lib/locale";
import { visibleText } from "../lib/visibleText";
import { MONO } from "./styles";

interface StatusBarProps {
  connected: boolean;
  latency: number;
  pollCount: number;
  error?: string | null;
  // A state of its own (the adapter's), shown instead of the session's
  // connection, latency and poll count, which would not be true of it.
  state?: string;
  // Reads fail on the open session: what is true of the device instead of a
  // latency that is no longer current.
  readFailure?: ReadFailure | null;
}

export function readFailureText(f: ReadFailure): string {
  return f.silent ? `No answer since ${formatClockTime(f.since)}` : `Values from ${formatClockTime(f.since)}`;
}

let counts: Intl.NumberFormat | null = null;

export function StatusBar({ connected, latency, pollCount, error, state, readFailure }: StatusBarProps) {
  const counters = connected && state === undefined;
  return (
    <footer
      data-testid="status-bar"
      style={{
        height: 24,
        flexShrink: 0,
        display: "flex",
        alignItems: "center",
        gap: 16,
        padding: "0 16px",
        borderTop: "1px solid var(--border)",
        background: "var(--card)",
        color: "var(--text-muted)",
        fontFamily: MONO,
        fontSize: 11,
        whiteSpace: "nowrap",
        overflow: "hidden",
      }}
    >
      <span style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <span
          aria-hidden
          style={{
            width: 6,
            height: 6,
            borderRadius: "50%",
            background: connected ? "var(--success)" : "var(--text-muted)",
            boxShadow: connected ? "0 0 6px var(--success)" : "none",
          }}
        />
        <span data-testid="status-connection">{state ?? (connected ? "Connected" : "Disconnected")}</span>
      </span>
      {counters &&
        (readFailure ? (
          <span data-testid="status-no-answer" style={{ color: "var(--text)" }}>
            {readFailureText(readFailure)}
          </span>
        ) : (
          <span data-testid="status-latency">{`${latency}ms`}</span>
        ))}
      {counters && (
        <span data-testid="status-polls">{`${(counts ??= new Intl.NumberFormat(pageLocale())).format(pollCount)} polls`}</span>
      )}
      {error ? (
        <span role="alert" data-testid="status-error" style={{ color: "var(--danger)", overflow: "hidden", textOverflow: "ellipsis", unicodeBidi: "isolate" }}>
          {visibleText(error)}
        </span>
      ) : null}
    </footer>
  );
}
