import { useId, useRef, useState, type CSSProperties, type FormEvent } from "react";
import { X } from "lucide-react";
import { useFocusHandover } from "./focusHandover";
import { visibleText } from "../lib/visibleText";
import { NumberField } from "./NumberField";
import { MONO, fieldInput, fieldLabel } from "./styles";

export interface FieldDescription {
  name: string;
  label: string;
  type: "text" | "number";
  default?: string | number;
}

export type FieldValues = Record<string, string | number>;

interface ConnectionFormProps {
  fields: readonly FieldDescription[];
  connected: boolean;
  loading: boolean;
  onSubmit: (values: FieldValues) => void;
  onDisconnect: () => void;
  onCancel: () => void;
  // Every edit, for a host that must keep the values across a remount.
  onChange?: (values: FieldValues) => void;
  // Why the last session ended on the device's side ("Connection lost: …").
  lost?: string | null;
}

function initialValues(fields: readonly FieldDescription[]): FieldValues {
  const values: FieldValues = {};
  for (const f of fields) values[f.name] = f.default ?? (f.type === "number" ? 0 : "");
  return values;
}

const button: CSSProperties = {
  width: "100%",
  padding: "5px 0",
  borderRadius: 6,
  fontSize: 11,
  fontWeight: 600,
};

const accentButton: CSSProperties = { ...button, background: "var(--accent)", color: "var(--on-accent)" };

export function ConnectionForm({ fields, connected, loading, onSubmit, onDisconnect, onCancel, onChange, lost }: ConnectionFormProps) {
  const [values, setValues] = useState<FieldValues>(() => initialValues(fields));
  const idBase = useId();
  const form = useRef<HTMLFormElement>(null);
  // Connect gives way to Connecting and Cancel, then to Disconnect (which also
  // takes the focus from a field that a connect disabled), and back.
  useFocusHandover(form, (el) => el.querySelector<HTMLElement>("[data-form-action] button:not(:disabled)"));
  const set = (name: string, value: string | number) => {
    const next = { ...values, [name]: value };
    setValues(next);
    onChange?.(next);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (connected || loading) return;
    onSubmit({ ...values });
  };

  return (
    <form ref={form} onSubmit={submit} data-testid="connection-form" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      {fields.map((f) => {
        const id = `${idBase}-${f.name}`;
        const testId = `connection-${f.name}`;
        return (
          <div key={f.name}>
            <label htmlFor={id} style={fieldLabel}>
              {f.label}
            </label>
            {f.type === "number" ? (
              <NumberField
                id={id}
                testId={testId}
                value={Number(values[f.name])}
                onChange={(n) => set(f.name, n)}
                disabled={connected}
                style={{ ...fieldInput, fontFamily: MONO }}
              />
            ) : (
              <input
                id={id}
                type="text"
                data-testid={testId}
                value={String(values[f.name])}
                onChange={(e) => set(f.name, e.target.value)}
                disabled={connected}
                spellCheck={false}
                autoComplete="off"
                style={{ ...fieldInput, fontFamily: "inherit" }}
              />
            )}
          </div>
        );
      })}
      <div style={{ height: 1, background: "var(--border)", margin: "4px 0" }} />
      {lost && !connected && !loading ? (
        // The status bar announces it; here it stays beside Connect.
        <div role="status" data-testid="connection-lost" style={{ fontSize: 11, lineHeight: 1.4, color: "var(--danger)", overflowWrap: "anywhere" }}>
          {visibleText(lost)}
        </div>
      ) : null}
      <div data-form-action style={{ display: "contents" }}>
        {connected ? (
          <button
            type="button"
            data-testid="disconnect-button"
            onClick={onDisconnect}
            style={{ ...button, background: "transparent", border: "1px solid var(--danger)", color: "var(--danger)" }}
          >
            Disconnect
          </button>
        ) : loading ? (
          <div style={{ display: "grid", gridTemplateColumns: "4fr 1fr", gap: 6 }}>
            <button type="button" disabled data-testid="connecting-button" style={{ ...accentButton, opacity: 0.6 }}>
              Connecting…
            </button>
            <button
              type="button"
              aria-label="Cancel connection"
              data-testid="cancel-connection"
              onClick={onCancel}
              style={{ ...button, border: "1px solid var(--border)", display: "flex", justifyContent: "center", alignItems: "center" }}
            >
              <X size={13} aria-hidden />
            </button>
          </div>
        ) : (
          <button type="submit" data-testid="connect-button" style={accentButton}>
            Connect
          </button>
        )}
      </div>
    </form>
  );
}
