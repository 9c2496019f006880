import { useState, type CSSProperties } from "react";
import { decoderFieldSize, decoderFieldTypes, decoderLabel, newDecoder, type DecoderDefinition, type DecoderField } from "../lib/decoders";
import { loadDecoders, readDecoders, saveDecoders } from "../lib/decoderStore";
import { MODAL_SIZES, Modal, ModalHeader } from "./Modal";
import { NumberField } from "./NumberField";
import { MONO } from "./styles";

const COLUMNS = "1fr 120px 70px 28px";

const headCell: CSSProperties = { fontSize: 10, textTransform: "uppercase", color: "var(--text-muted)", letterSpacing: "0.04em" };

const input: CSSProperties = {
  width: "100%",
  // not the shorthand, which would wipe out the select's chevron
  backgroundColor: "var(--input-bg)",
  border: "1px solid var(--border)",
  borderRadius: 6,
  padding: "4px 7px",
  fontSize: 12,
  color: "var(--text)",
};

const dangerButton: CSSProperties = {
  border: "1px solid var(--danger)",
  color: "var(--danger)",
  borderRadius: 6,
  fontSize: 11,
  padding: "4px 10px",
};

function listButton(selected: boolean): CSSProperties {
  return {
    padding: "5px 8px",
    borderRadius: 6,
    fontSize: 12,
    textAlign: "left",
    border: `1px solid ${selected ? "var(--accent)" : "var(--border)"}`,
    background: selected ? "var(--bg)" : "transparent",
    color: selected ? "var(--accent)" : "var(--text-muted)",
    overflow: "hidden",
    textOverflow: "ellipsis",
    whiteSpace: "nowrap",
    flexShrink: 0,
  };
}

export function CustomDecodersDialog({ onClose }: { onClose: () => void }) {
  const [initial] = useState(() => readDecoders());
  const [decoders, setDecoders] = useState<DecoderDefinition[]>(initial.value);
  const [selectedId, setSelectedId] = useState<string | null>(initial.value[0]?.id ?? null);
  // What the user must know about the storage: unreadable data found, a change not saved.
  const [notices, setNotices] = useState<string[]>(initial.notices);

  // Every change is stored at once; when storing fails the screen shows what is
  // actually stored, not the change.
  const commit = (next: DecoderDefinition[], nextSelected: string | null = selectedId) => {
    const failure = saveDecoders(next);
    if (failure) {
      const stored = loadDecoders();
      setNotices([failure]);
      setDecoders(stored);
      setSelectedId(stored.some((d) => d.id === nextSelected) ? nextSelected : (stored[0]?.id ?? null));
      return;
    }
    setNotices([]);
    setDecoders(next);
    setSelectedId(nextSelected);
  };

  const selected = decoders.find((d) => d.id === selectedId) ?? null;

  const updateSelected = (change: (d: DecoderDefinition) => DecoderDefinition) => {
    if (selected) commit(decoders.map((d) => (d.id === selected.id ? change(d) : d)));
  };
  const updateField = (index: number, change: Partial<DecoderField>) =>
    updateSelected((d) => ({ ...d, fields: d.fields.map((f, i) => (i === index ? { ...f, ...change } : f)) }));

  const addDecoder = () => {
    const created = newDecoder(`Decoder ${decoders.length + 1}`);
    commit([...decoders, created], created.id);
  };
  const deleteSelected = () => {
    if (!selected) return;
    const rest = decoders.filter((d) => d.id !== selected.id);
    commit(rest, rest[0]?.id ?? null);
  };

  return (
    <Modal onClose={onClose} size={MODAL_SIZES.CustomDecodersDialog} label="Custom Decoders" testId="decoders-dialog">
      <ModalHeader title="Custom Decoders" onClose={onClose} />
      {notices.map((text) => (
        <p key={text} role="alert" data-testid="decoders-notice" style={{ fontSize: 11, color: "var(--danger)" }}>
          {text}
        </p>
      ))}
      <div style={{ display: "flex", gap: 12, flex: 1, minHeight: 0 }}>
        <div style={{ width: 180, flexShrink: 0, display: "flex", flexDirection: "column", gap: 4, overflowY: "auto" }}>
          {decoders.map((d) => (
            <button
              key={d.id}
              type="button"
              data-testid="decoder-item"
              aria-pressed={d.id === selectedId}
              onClick={() => setSelectedId(d.id)}
              style={listButton(d.id === selectedId)}
            >
              {decoderLabel(d)}
            </button>
          ))}
          <button type="button" data-testid="decoder-new" onClick={addDecoder} style={{ ...listButton(false), marginTop: 4 }}>
            + New Decoder
          </button>
        </div>
        <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 8, minHeight: 0 }}>
          {selected ? (
            <>
              <div style={{ display: "flex", gap: 6 }}>
                <input
                  data-testid="decoder-name"
                  aria-label="Decoder name"
                  placeholder="Decoder name"
                  value={selected.name}
                  onChange={(e) => updateSelected((d) => ({ ...d, name: e.target.value }))}
                  style={input}
                />
                <button type="button" data-testid="decoder-delete" onClick={deleteSelected} style={dangerButton}>
                  Delete
                </button>
              </div>
              <div style={{ display: "grid", gridTemplateColumns: COLUMNS, gap: 6 }}>
                <span style={headCell}>Field name</span>
                <span style={headCell}>Type</span>
                <span style={headCell}>Size (bytes)</span>
                <span />
              </div>
              <div style={{ display: "flex", flexDirection: "column", gap: 6, overflowY: "auto", minHeight: 0, padding: 3, margin: -3 }}>
                {selected.fields.map((field, i) => (
                  <div key={i} data-testid="decoder-field" style={{ display: "grid", gridTemplateColumns: COLUMNS, gap: 6 }}>
                    <input
                      data-testid="field-name"
                      aria-label={`Field ${i + 1} name`}
                      value={field.name}
                      onChange={(e) => updateField(i, { name: e.target.value })}
                      style={input}
                    />
                    <select
                      data-testid="field-type"
                      aria-label={`Field ${i + 1} type`}
                      value={field.type}
                      onChange={(e) => updateField(i, { type: e.target.value })}
                      style={{ ...input, paddingRight: 28 }}
                    >
                      {decoderFieldTypes.map((t) => (
                        <option key={t.value} value={t.value}>
                          {t.label}
                        </option>
                      ))}
                    </select>
                    <NumberField
                      testId="field-size"
                      ariaLabel={`Field ${i + 1} size`}
                      // A fixed type shows its own size, not the stored one kept for BYTES.
                      value={field.type === "bytes" ? field.size : decoderFieldSize(field)}
                      min={0}
                      disabled={field.type !== "bytes"}
                      onChange={(size) => updateField(i, { size })}
                      style={{ ...input, fontFamily: MONO }}
                    />
                    <button
                      type="button"
                      data-testid="field-remove"
                      aria-label={`Remove field ${i + 1}`}
                      onClick={() => updateSelected((d) => ({ ...d, fields: d.fields.filter((_, j) => j !== i) }))}
                      style={{ ...dangerButton, padding: 0 }}
                    >
                      ×
                    </button>
                  </div>
                ))}
              </div>
              <button
                type="button"
                data-testid="field-add"
                onClick={() =>
                  updateSelected((d) => ({ ...d, fields: [...d.fields, { name: `field${d.fields.length + 1}`, type: "dint", size: 0 }] }))
                }
                style={{ ...listButton(false), alignSelf: "flex-start" }}
              >
                + Add field
              </button>
            </>
          ) : (
            <p data-testid="decoders-empty" style={{ fontSize: 12, color: "var(--text-muted)" }}>
              No decoders. Click "+ New Decoder" to define a CIP struct layout. Fields are decoded little-endian from the raw attribute bytes in
              the CIP Object Browser.
            </p>
          )}
        </div>
      </div>
    </Modal>
  );
}
