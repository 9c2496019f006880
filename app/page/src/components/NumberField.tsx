import { useEffect, useRef, useState, type CSSProperties } from "react";

// How long typing must rest before a typed value applies by itself.
export const TYPING_REST_MS = 800;

interface NumberFieldProps {
  id?: string;
  value: number;
  // Reports max(min, reading); an empty field reads as 0.
  onChange: (value: number) => void;
  // Report only a finished value (a period that restarts a timer), not each keystroke.
  applyWhenDone?: boolean;
  min?: number;
  step?: number;
  disabled?: boolean;
  style?: CSSProperties;
  testId?: string;
  ariaLabel?: string;
  // A line that says why the value is refused.
  describedBy?: string;
}

// A number input that keeps what the user is typing. Clamping the text on every
// keystroke would turn "100" into 1 -> 50 -> 500; the effective value is
// reported as the user types and shown once the field loses focus.
// With applyWhenDone it reports only a finished value: on Enter, on leaving the
// field, or once typing has rested (then only a reading the minimum allows, so
// "1" on the way to "1000" is never taken as 50); a value held to the minimum,
// or by the owner, is then shown as the value used.
export function NumberField({ id, value, onChange, min, step, disabled, style, testId, ariaLabel, describedBy, applyWhenDone = false }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  const [commits, setCommits] = useState(0);
  const focused = useRef(false);
  const rest = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef(false);

  const cancelRest = () => {
    if (rest.current !== null) clearTimeout(rest.current);
    rest.current = null;
  };
  useEffect(() => cancelRest, []);

  // Shown again from the owner's value after each commit and whenever it changes
  // while the user is not typing.
  useEffect(() => {
    if (!focused.current || commits > 0) setText(String(value));
  }, [value, commits]);

  const reading = (raw: string) => {
    const n = raw.trim() === "" ? 0 : Number(raw);
    return Number.isFinite(n) ? n : 0;
  };

  const commit = (raw: string, show: boolean) => {
    cancelRest();
    if (!pending.current) return;
    pending.current = false;
    const n = reading(raw);
    onChange(min === undefined ? n : Math.max(min, n));
    if (show) setCommits((c) => c + 1);
  };

  return (
    <input
      id={id}
      type="number"
      className="mono"
      inputMode="decimal"
      min={min}
      step={step}
      disabled={disabled}
      value={text}
      aria-label={ariaLabel}
      aria-invalid={describedBy ? true : undefined}
      aria-describedby={describedBy}
      data-testid={testId}
      style={style}
      onFocus={() => {
        focused.current = true;
        setCommits(0);
      }}
      onChange={(e) => {
        const raw = e.target.value;
        setText(raw);
        pending.current = true;
        cancelRest();
        const n = reading(raw);
        if (!applyWhenDone) commit(raw, false);
        else if (raw.trim() !== "" && (min === undefined || n >= min)) rest.current = setTimeout(() => commit(raw, false), TYPING_REST_MS);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit(e.currentTarget.value, true);
      }}
      onBlur={(e) => {
        commit(e.currentTarget.value, true);
        focused.current = false;
        setText(String(value));
      }}
    />
  );
}
