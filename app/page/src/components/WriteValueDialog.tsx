import { useEffect, useId, useRef, useState, type CSSProperties, type FormEvent } from "react";
import { writeValueProblem, type TypeOption } from "../lib/values";
import { visibleText } from "../lib/visibleText";
import { useDialogFocus } from "./Modal";
import { MONO } from "./styles";

interface WriteValueDialogProps {
  address: string;
  currentValue?: string;
  currentDataType?: string;
  types: readonly TypeOption[];
  onSubmit: (value: string, type: string) => void;
  onCancel: () => void;
  // A submitted write has not answered yet.
  busy?: boolean;
}

const label: CSSProperties = {
  display: "block",
  fontSize: 11,
  textTransform: "uppercase",
  color: "var(--text-muted)",
  letterSpacing: "0.04em",
  marginBottom: 6,
};

const control: CSSProperties = { width: "100%", fontSize: 12 };

function boolButton(active: boolean): CSSProperties {
  return {
    flex: 1,
    padding: "6px 0",
    borderRadius: 6,
    fontSize: 12,
    border: active ? "1px solid var(--accent)" : "1px solid var(--border)",
    background: active ? "var(--accent)" : "var(--input-bg)",
    color: active ? "var(--on-accent)" : "var(--text)",
    fontWeight: active ? 600 : 400,
  };
}

// Never closes itself: the owner removes it after onSubmit or onCancel.
export function WriteValueDialog({ address, currentValue, currentDataType, types, onSubmit, onCancel, busy = false }: WriteValueDialogProps) {
  const [value, setValue] = useState(currentValue ?? "");
  const [type, setType] = useState(currentDataType || types[0]?.value || "");
  const form = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const firstBool = useRef<HTMLButtonElement>(null);
  const ids = useId();
  const isBool = type === "bool";
  const problem = !isBool && value !== "" ? writeValueProblem(type, value) : null;
  const blocked = busy || problem !== null || (!isBool && value === "");

  useDialogFocus(form, onCancel);
  useEffect(() => {
    if (isBool) firstBool.current?.focus();
    else input.current?.focus();
  }, [isBool]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (blocked) return;
    onSubmit(value, type);
  };
  const shownAddress = visibleText(address);

  return (
    <div
      onClick={onCancel}
      data-testid="write-dialog-overlay"
      style={{
        position: "fixed",
        inset: 0,
        zIndex: 50,
        background: "rgba(0,0,0,0.5)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      <form
        role="dialog"
        aria-modal="true"
        aria-label="Write value"
        aria-busy={busy}
        data-testid="write-dialog"
        data-dialog-focus
        ref={form}
        tabIndex={-1}
        onSubmit={submit}
        onClick={(e) => e.stopPropagation()}
        style={{
          width: 300,
          padding: 20,
          background: "var(--card)",
          border: "1px solid var(--border)",
          borderRadius: 10,
        }}
      >
        {/* The target is shown whole, wrapped where it is long: the user must see which tag is written. */}
        <div style={{ display: "flex", flexWrap: "wrap", alignItems: "baseline", justifyContent: "space-between", gap: 8, marginBottom: 16 }}>
          <span style={{ fontSize: 13, fontWeight: 600, flexShrink: 0 }}>Write Value</span>
          {address !== "" && (
            <bdi
              data-testid="write-address"
              title={shownAddress}
              style={{
                minWidth: 0,
                display: "block",
                fontSize: 11,
                fontFamily: MONO,
                color: "var(--accent)",
                background: "var(--hover-overlay)",
                padding: "2px 6px",
                borderRadius: 3,
                wordBreak: "break-all",
              }}
            >
              {shownAddress}
            </bdi>
          )}
        </div>
        <div style={{ marginBottom: 12 }}>
          <label htmlFor={`${ids}-type`} style={label}>
            Type
          </label>
          <select id={`${ids}-type`} data-testid="write-type" value={type} onChange={(e) => setType(e.target.value)} style={control}>
            {types.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </div>
        <div style={{ marginBottom: 20 }}>
          <label htmlFor={`${ids}-value`} style={label}>
            Value
          </label>
          {isBool ? (
            <div id={`${ids}-value`} role="group" style={{ display: "flex", gap: 8 }}>
              {(["false", "true"] as const).map((b, i) => (
                <button
                  key={b}
                  ref={i === 0 ? firstBool : undefined}
                  type="button"
                  data-testid={`write-bool-${b}`}
                  aria-pressed={value === b}
                  onClick={() => setValue(b)}
                  style={boolButton(value === b)}
                >
                  {b[0].toUpperCase() + b.slice(1)}
                </button>
              ))}
            </div>
          ) : (
            <input
              id={`${ids}-value`}
              ref={input}
              type="text"
              data-testid="write-value"
              value={value}
              onChange={(e) => setValue(e.target.value)}
              placeholder={currentValue ? `Current: ${currentValue}` : "Enter value"}
              spellCheck={false}
              autoComplete="off"
              aria-invalid={problem !== null}
              aria-describedby={problem ? `${ids}-problem` : undefined}
              style={{ ...control, fontFamily: MONO, borderColor: problem ? "var(--danger)" : undefined }}
            />
          )}
          {problem && (
            <p id={`${ids}-problem`} role="alert" data-testid="write-problem" style={{ marginTop: 6, fontSize: 11, color: "var(--danger)" }}>
              {problem}
            </p>
          )}
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button
            type="button"
            data-testid="write-cancel"
            onClick={onCancel}
            style={{ padding: "6px 14px", borderRadius: 6, fontSize: 12, border: "1px solid var(--border)", background: "transparent", color: "var(--text-muted)" }}
          >
            Cancel
          </button>
          <button
            type="submit"
            data-testid="write-submit"
            disabled={blocked}
            style={{
              padding: "6px 14px",
              borderRadius: 6,
              fontSize: 12,
              border: "1px solid var(--accent)",
              background: "var(--accent)",
              color: "var(--on-accent)",
              fontWeight: 600,
              opacity: value === "" || blocked ? 0.4 : 1,
            }}
          >
            {busy ? "Writing…" : "Write"}
          </button>
        </div>
      </form>
    </div>
  );
}
