import { useId, useState, type CSSProperties } from "react";
import { invoke } from "../bridge";
import { rejectionText } from "../hooks/useScannerSession";
import { cipClassPresets, parseHexBytes, readWholeNumber } from "../lib/cipConsole";
import { decoderLabel, type DecoderDefinition } from "../lib/decoders";
import { loadDecoders } from "../lib/decoderStore";
import type { AppendLog } from "../lib/types";
import { CustomDecodersDialog } from "./CustomDecodersDialog";
import { listClassInstances, NoInstances, type InstanceData } from "./CipObjectTree";
import { CipReply } from "./CipReply";
import { MONO } from "./styles";

type FieldName = "classId" | "instanceId" | "attributeId" | "service";

const caption: CSSProperties = { display: "block", fontSize: 10, textTransform: "uppercase", color: "var(--text-muted)", marginBottom: 3 };

function fieldStyle(invalid: boolean): CSSProperties {
  return {
    width: "100%",
    fontFamily: MONO,
    fontSize: 12,
    background: "var(--input-bg)",
    border: `1px solid ${invalid ? "var(--danger)" : "var(--border)"}`,
    borderRadius: 6,
    padding: "5px 8px",
    color: "var(--text)",
  };
}

const actionButton: CSSProperties = {
  padding: "5px 10px",
  borderRadius: 6,
  border: "1px solid var(--border)",
  color: "var(--text)",
  fontSize: 11,
  fontWeight: 600,
};

const presetButton: CSSProperties = {
  fontFamily: MONO,
  fontSize: 10,
  padding: "2px 7px",
  borderRadius: 4,
  background: "var(--bg)",
  border: "1px solid var(--border)",
  color: "var(--text-muted)",
};

// name: how a refusal names the field; label: its caption.
const CONSOLE_FIELDS: Record<FieldName, { name: string; label: string; base: 10 | 16; optional?: boolean }> = {
  classId: { name: "Class (hex)", label: "Class (hex)", base: 16 },
  instanceId: { name: "Instance (dec)", label: "Instance (dec)", base: 10 },
  attributeId: { name: "Attribute (dec)", label: "Attribute (dec)", base: 10, optional: true },
  service: {
    name: "Service (hex)",
    // Send carries no request data: the caption names services that need none.
    label: "Service (hex), sent by Send without data — 0x0E Get, 0x01 GetAll, 0x05 Reset",
    base: 16,
  },
};

const hex = (n: number) => n.toString(16);

// A field's number, null for an emptied optional field, undefined when the
// text is no whole number of the field's notation.
function readField(name: FieldName, text: string): number | null | undefined {
  const field = CONSOLE_FIELDS[name];
  if (field.optional && text.trim() === "") return null;
  return readWholeNumber(text, field.base);
}

export function CipConsole({ onLog }: { onLog: AppendLog }) {
  const [texts, setTexts] = useState<Record<FieldName, string>>({ classId: "0x01", instanceId: "1", attributeId: "1", service: "0x0E" });
  const [writeData, setWriteData] = useState("");
  const [reply, setReply] = useState<number[] | null>(null);
  const [error, setError] = useState("");
  const [invalid, setInvalid] = useState<ReadonlySet<FieldName | "data">>(() => new Set());
  const [busy, setBusy] = useState(false);
  const [listed, setListed] = useState<{ classId: number; instances: InstanceData[]; endedOnMisses: string | null } | null>(null);
  const [listing, setListing] = useState(false);
  const [decoders, setDecoders] = useState<DecoderDefinition[]>(() => loadDecoders());
  const [chosen, setChosen] = useState("");
  const [editorOpen, setEditorOpen] = useState(false);
  const ids = useId();

  const setText = (name: FieldName, value: string) => {
    setTexts((old) => ({ ...old, [name]: value }));
    setInvalid((old) => (old.has(name) ? new Set([...old].filter((n) => n !== name)) : old));
  };

  // The numbers of the named fields, or none after marking every invalid one.
  const readFields = (names: readonly FieldName[]): Partial<Record<FieldName, number | null>> | null => {
    const out: Partial<Record<FieldName, number | null>> = {};
    const bad: FieldName[] = [];
    for (const name of names) {
      const n = readField(name, texts[name]);
      if (n === undefined) bad.push(name);
      else out[name] = n;
    }
    if (bad.length === 0) return out;
    setInvalid(new Set(bad));
    const refusal = (name: FieldName) => {
      const field = CONSOLE_FIELDS[name];
      return `${field.name}: not a whole ${field.base === 16 ? "hexadecimal" : "decimal"} number`;
    };
    setError(bad.map(refusal).join("; "));
    return null;
  };

  // fixed: the service of a named button; none for Send, which takes the
  // Service field. Only Set Attr carries the write data: a leftover in the field
  // must never ride along with a service such as Reset.
  const request = async (fixed: { service: number; withData: boolean } | null) => {
    const fields = readFields(fixed ? ["classId", "instanceId", "attributeId"] : ["service", "classId", "instanceId", "attributeId"]);
    if (!fields) return;
    const service = fixed ? fixed.service : (fields.service as number);
    let data: number[] = [];
    if (fixed?.withData) {
      const parsed = parseHexBytes(writeData);
      if ("error" in parsed) {
        setInvalid(new Set(["data"]));
        setError(`Write data: ${parsed.error}`);
        return;
      }
      data = parsed.bytes;
    }
    const { classId, instanceId, attributeId } = fields as { classId: number; instanceId: number; attributeId: number | null };
    setBusy(true);
    setError("");
    setInvalid(new Set());
    setReply(null);
    try {
      const bytes = await invoke<number[]>("cip_generic", { service, classId, instanceId, attributeId, data });
      setReply(bytes);
      onLog("rx", `CIP svc 0x${hex(service)} cls 0x${hex(classId)} inst ${instanceId} attr ${attributeId ?? "—"} → ${bytes.length}B`);
    } catch (e) {
      const text = rejectionText(e);
      setError(text);
      onLog("error", `CIP svc 0x${hex(service)} failed: ${text}`);
    } finally {
      setBusy(false);
    }
  };

  const listInstances = async () => {
    const fields = readFields(["classId"]);
    if (!fields) return;
    const classId = fields.classId as number;
    setListing(true);
    setError("");
    try {
      const { instances: list, stoppedEarly, endedOnMisses } = await listClassInstances(classId);
      setListed({ classId, instances: list, endedOnMisses });
      if (list.length > 0) setReply(list[0].data);
      onLog("rx", `Listed ${list.length} instances of class 0x${hex(classId)}`);
      if (stoppedEarly) onLog("info", `Listing of class 0x${hex(classId)} stopped early: ${stoppedEarly}`);
    } catch (e) {
      setError(rejectionText(e));
    } finally {
      setListing(false);
    }
  };

  // A chosen decoder that is gone since counts as none.
  const decoder = decoders.find((d) => d.id === chosen);
  const instances = listed?.instances;

  const field = (name: FieldName) => (
    <div style={{ flex: 1, minWidth: 0 }}>
      <label htmlFor={`${ids}-${name}`} style={caption}>
        {CONSOLE_FIELDS[name].label}
      </label>
      <input
        id={`${ids}-${name}`}
        data-testid={`console-${name}`}
        aria-invalid={invalid.has(name)}
        value={texts[name]}
        onChange={(e) => setText(name, e.target.value)}
        style={fieldStyle(invalid.has(name))}
      />
    </div>
  );

  return (
    <div data-testid="cip-console" style={{ display: "flex", flexDirection: "column", gap: 10, minHeight: 0 }}>
      <div>
        <span style={caption}>Class presets</span>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
          {cipClassPresets.map((p) => (
            <button key={p.label} type="button" data-testid="console-preset" onClick={() => setText("classId", `0x${hex(p.classId)}`)} style={presetButton}>
              {p.label}
            </button>
          ))}
        </div>
      </div>
      <div style={{ display: "flex", gap: 8 }}>
        {field("classId")}
        {field("instanceId")}
        {field("attributeId")}
      </div>
      {field("service")}
      <div>
        <label htmlFor={`${ids}-data`} style={caption}>
          Write data (hex, for Set/Write)
        </label>
        <input
          id={`${ids}-data`}
          data-testid="console-data"
          aria-invalid={invalid.has("data")}
          placeholder="e.g. 01 00 or 0x0100"
          value={writeData}
          onChange={(e) => {
            setWriteData(e.target.value);
            setInvalid((old) => new Set([...old].filter((n) => n !== "data")));
          }}
          style={fieldStyle(invalid.has("data"))}
        />
      </div>
      <div style={{ display: "flex", gap: 6, alignItems: "center", flexWrap: "wrap" }}>
        <button type="button" data-testid="console-send" disabled={busy} onClick={() => void request(null)} style={actionButton}>
          Send
        </button>
        <button type="button" data-testid="console-get" disabled={busy} onClick={() => void request({ service: 0x0e, withData: false })} style={actionButton}>
          Get Attr
        </button>
        <button type="button" data-testid="console-get-all" disabled={busy} onClick={() => void request({ service: 0x01, withData: false })} style={actionButton}>
          Get All
        </button>
        <button type="button" data-testid="console-set" disabled={busy} onClick={() => void request({ service: 0x10, withData: true })} style={actionButton}>
          Set Attr
        </button>
        <button type="button" data-testid="console-list" disabled={listing} onClick={() => void listInstances()} style={actionButton}>
          {listing ? "Listing…" : "List Inst"}
        </button>
        <span style={{ flex: 1 }} />
        <select data-testid="console-decoder" aria-label="Decoder" value={decoder ? chosen : ""} onChange={(e) => setChosen(e.target.value)} style={{ fontSize: 11 }}>
          <option value="">No decoder</option>
          {decoders.map((d) => (
            <option key={d.id} value={d.id}>
              {decoderLabel(d)}
            </option>
          ))}
        </select>
        <button type="button" data-testid="console-decoders" onClick={() => setEditorOpen(true)} style={actionButton}>
          Decoders…
        </button>
      </div>
      {listed?.instances.length === 0 && (
        <NoInstances classId={listed.classId} endedOnMisses={listed.endedOnMisses} testId="console-no-instances" />
      )}
      {instances && instances.length > 0 && (
        <div>
          <span style={caption}>{`Instances (${instances.length})`}</span>
          <select
            data-testid="console-instances"
            aria-label="Instances"
            value=""
            onChange={(e) => {
              const found = instances.find((i) => String(i.instance) === e.target.value);
              if (found) setReply(found.data);
            }}
            style={{ fontSize: 11, fontFamily: MONO }}
          >
            <option value="" disabled>
              Load instance…
            </option>
            {instances.map((i) => (
              <option key={i.instance} value={String(i.instance)}>
                {`Instance ${i.instance} — ${i.data.length}B`}
              </option>
            ))}
          </select>
        </div>
      )}
      {error && (
        <p role="alert" data-testid="console-error" style={{ fontSize: 11, color: "var(--danger)" }}>
          {error}
        </p>
      )}
      <div data-testid="console-reply" style={{ minHeight: 120, overflow: "auto", display: "flex", flexDirection: "column", gap: 6 }}>
        {reply && <CipReply reply={reply} decoder={decoder ?? null} />}
      </div>
      {editorOpen && (
        <CustomDecodersDialog
          onClose={() => {
            setEditorOpen(false);
            setDecoders(loadDecoders());
          }}
        />
      )}
    </div>
  );
}
