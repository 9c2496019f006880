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
  // Why the value cannot be sent (one line shown at the field), or null.
  check?: (value: string | number) => string | null;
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

const invalidInput: CSSProperties = { borderColor: "var(--danger)" };
const problemLine: CSSProperties = { marginTop: 3, fontSize: 11, lineHeight: 1.4, color: "var(--danger)" };

const accentButton: CSSProperties = { ...button, background: "var(--accent)", color: "var(--on-accent)" };

export function ConnectionForm({ fields, connected, loading, onSubmit, onDisconnect, onCancel, onChange, lost }: ConnectionFormProps) {
  const [values, setValues] = useState<FieldValues>(() => initialValues(fields));
  // What each field refused at the last submit, until it is edited.
  const [problems, setProblems] = useState<Record<string, string>>({});
  const idBase = useId();
  const form = useRef<HTMLFormElement>(null);
  // Connect gives way to Connecting and Cancel, then to Disconnect (which also
  // takes the focus from a field that a connect disabled), and back.
  useFocusHandover(form, (el) => el.querySelector<HTMLElement>("[data-form-action] button:not(:disabled)"));
  const set = (name: string, value: string | number) => {
    const next = { ...values, [name]: value };
    setValues(next);
    onChange?.(next);
    if (problems[name]) setProblems(({ [name]: _, ...rest }) => rest);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (connected || loading) return;
    // A text is sent as it reads: without the spaces around it, which the
    // field shows too.
    const sent: FieldValues = {};
    for (const f of fields) sent[f.name] = f.type === "text" ? String(values[f.name]).trim() : values[f.name];
    const refused: Record<string, string> = {};
    for (const f of fields) {
      const problem = f.check?.(sent[f.name]);
      if (problem) refused[f.name] = problem;
    }
    setValues(sent);
    onChange?.(sent);
    setProblems(refused);
    const first = fields.find((f) => refused[f.name]);
    if (first) {
      form.current?.querySelector<HTMLElement>(`[data-testid="connection-${first.name}"]`)?.focus();
      return;
    }
    onSubmit(sent);
  };

  return (
    <form ref={form} onSubmit={submit} data-testid="connection-form" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      {fields.map((f) => {
        const id = `${idBase}-${f.name}`;
        const testId = `connection-${f.name}`;
        const problem = problems[f.name];
        const problemId = `${id}-problem`;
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
                describedBy={problem ? problemId : undefined}
                style={{ ...fieldInput, fontFamily: MONO, ...(problem ? invalidInput : null) }}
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
                aria-invalid={problem ? true : undefined}
                aria-describedby={problem ? problemId : undefined}
                style={{ ...fieldInput, fontFamily: "inherit", ...(problem ? invalidInput : null) }}
              />
            )}
            {problem ? (
              <div id={problemId} data-testid={`${testId}-problem`} style={problemLine}>
                {problem}
              </div>
            ) : null}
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
