import { useEffect, useRef, useState, type CSSProperties } from "react";

interface NumberFieldProps {
  id?: string;
  value: number;
  // Each change reports max(min, reading); an empty field reads as 0.
  onChange: (value: number) => void;
  min?: number;
  step?: number;
  disabled?: boolean;
  style?: CSSProperties;
  testId?: string;
  ariaLabel?: string;
}

// A number input that keeps what the user is typing. Clamping the text on every
// keystroke would turn "100" into 1 -> 50 -> 500; the effective value is
// reported as the user types and shown once the field loses focus.
export function NumberField({ id, value, onChange, min, step, disabled, style, testId, ariaLabel }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  const focused = useRef(false);

  useEffect(() => {
    if (!focused.current) setText(String(value));
  }, [value]);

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
      data-testid={testId}
      style={style}
      onFocus={() => {
        focused.current = true;
      }}
      onChange={(e) => {
        setText(e.target.value);
        const reading = e.target.value.trim() === "" ? 0 : Number(e.target.value);
        const n = Number.isFinite(reading) ? reading : 0;
        onChange(min === undefined ? n : Math.max(min, n));
      }}
      onBlur={() => {
        focused.current = false;
        setText(String(value));
      }}
    />
  );
}
