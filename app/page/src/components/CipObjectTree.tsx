import { useCallback, useState, type CSSProperties } from "react";
import { invoke } from "../bridge";
import { rejectionText } from "../hooks/useScannerSession";
import { CipClassCatalogue, displayAttribute, type CipAttributeEntry, type CipClassEntry } from "../lib/cipCatalogue";
import { edsAttrKey, edsAttributeName, type EdsIndex } from "../lib/eds";
import { hexBytes } from "../lib/format";
import type { AppendLog } from "../lib/types";
import { readInstanceListing, type InstanceListing, type InstanceListingAnswer } from "../lib/scannerAnswers";
import { MONO } from "./styles";

export interface InstanceData {
  instance: number;
  data: number[];
}

export const LIST_MAX_INSTANCES = 256;
// The tree reads attributes of instance 1 only.
const INSTANCE = 1;

export const treeButton: CSSProperties = {
  padding: "2px 8px",
  borderRadius: 4,
  border: "1px solid var(--border)",
  background: "transparent",
  color: "var(--text-muted)",
  fontSize: 10,
  fontWeight: 600,
};

const hex = (n: number) => n.toString(16);

export const noInstancesText = (classId: number) => `No instances found in class 0x${hex(classId)}`;

// Beside an empty list: why the walk ended there, so it never reads as a class without instances.
export function NoInstances({ classId, endedOnMisses, testId }: { classId: number; endedOnMisses: string | null; testId: string }) {
  return (
    <p data-testid={testId} style={{ margin: 0, fontSize: 11, color: "var(--text-muted)" }}>
      {noInstancesText(classId)}
      {endedOnMisses && (
        <span data-testid={`${testId}-why`} style={{ display: "block", overflowWrap: "anywhere" }}>
          {endedOnMisses}
        </span>
      )}
    </p>
  );
}

// A listing that stopped before its first instance found out nothing: it is a
// failure (tried again at the next expansion), not an empty class.
export async function listClassInstances(classId: number): Promise<InstanceListing<InstanceData>> {
  const listing = readInstanceListing(
    await invoke<InstanceListingAnswer<InstanceData>>("list_class_instances", { classId, max: LIST_MAX_INSTANCES }),
  );
  if (listing.instances.length === 0 && listing.stoppedEarly) throw new Error(listing.stoppedEarly);
  return listing;
}

function ClassHeader({ entry, expanded, count, onToggle }: { entry: CipClassEntry; expanded: boolean; count: number; onToggle: () => void }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      data-testid={`tree-class-${entry.id}`}
      aria-expanded={expanded}
      onClick={onToggle}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 6,
        width: "100%",
        textAlign: "left",
        padding: "3px 4px",
        borderRadius: 4,
        background: hover ? "var(--hover-overlay)" : "transparent",
      }}
    >
      <span style={{ color: "var(--accent)", width: 10, flexShrink: 0 }}>{expanded ? "▾" : "▸"}</span>
      <span>{entry.name}</span>
      {count > 0 && <span style={{ color: "var(--text-muted)", fontSize: 10 }}>{`(${count} inst)`}</span>}
    </button>
  );
}

function AttributeRow({
  classId,
  attr,
  eds,
  value,
  error,
  onRead,
}: {
  classId: number;
  attr: CipAttributeEntry;
  eds: EdsIndex;
  value: string | undefined;
  error: string | undefined;
  onRead: () => void;
}) {
  const edsName = edsAttributeName(eds, classId, INSTANCE, attr.id);
  return (
    <div
      data-testid={`tree-attr-${classId}-${attr.id}`}
      style={{ display: "flex", alignItems: "center", gap: 8, padding: "2px 4px", borderBottom: "1px solid var(--border)" }}
    >
      <span style={{ color: "var(--text-dim)", width: 28, flexShrink: 0 }}>{attr.id}</span>
      <span data-testid="attr-label" style={{ color: "var(--text)", minWidth: 140, flex: 1 }}>
        {edsName ?? attr.name}
        {edsName !== undefined && edsName !== attr.name && <span style={{ color: "var(--text-muted)" }}>{` (${attr.name})`}</span>}
      </span>
      {/* Wide enough for SHORT_STRING, the longest type name. */}
      <span style={{ color: "var(--text-muted)", fontSize: 10, width: 80, flexShrink: 0, whiteSpace: "nowrap" }}>{attr.type}</span>
      <span data-testid="attr-value" style={{ color: "var(--accent)", flex: 2, minWidth: 0, overflowWrap: "anywhere" }}>
        {value ?? (error === undefined ? "—" : "")}
        {error !== undefined && (
          // Beside the last value, so a device that stopped answering still shows what it said before.
          <span data-testid="attr-error" style={{ color: "var(--danger)" }}>{`${value === undefined ? "" : " "}⚠ ${error}`}</span>
        )}
      </span>
      <button type="button" data-testid="attr-read" onClick={onRead} style={treeButton}>
        Read
      </button>
    </div>
  );
}

function InstanceList({ list }: { list: readonly InstanceData[] }) {
  return (
    <div data-testid="tree-instances" style={{ maxHeight: 120, overflowY: "auto", marginTop: 4 }}>
      {list.map(({ instance, data }) => (
        <div key={instance} style={{ display: "flex", gap: 8, fontSize: 11 }}>
          <span style={{ color: "var(--text-dim)", width: 70, flexShrink: 0 }}>{`inst ${instance}`}</span>
          <span style={{ color: "var(--text-muted)" }}>{`${data.length}B`}</span>
          <span style={{ color: "var(--text-dim)" }}>{`${hexBytes(data.slice(0, 16))}${data.length > 16 ? "…" : ""}`}</span>
        </div>
      ))}
    </div>
  );
}

// Keyed updates of the tree's maps; each answer touches only its own key.
const setIn =
  <K, V>(key: K, value: V) =>
  (old: ReadonlyMap<K, V>) =>
    new Map(old).set(key, value);
const deleteIn =
  <K, V>(key: K) =>
  (old: ReadonlyMap<K, V>) => {
    if (!old.has(key)) return old;
    const next = new Map(old);
    next.delete(key);
    return next;
  };

export function CipObjectTree({ eds, onLog }: { eds: EdsIndex; onLog: AppendLog }) {
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set([1]));
  const [instances, setInstances] = useState<ReadonlyMap<number, InstanceData[]>>(() => new Map());
  const [missNotes, setMissNotes] = useState<ReadonlyMap<number, string | null>>(() => new Map());
  const [values, setValues] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [errors, setErrors] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [listing, setListing] = useState<ReadonlySet<number>>(() => new Set());

  const readAttribute = useCallback(
    async (classId: number, attributeId: number) => {
      const key = edsAttrKey(classId, INSTANCE, attributeId);
      const path = `${hex(classId)}/${INSTANCE}/${attributeId}`;
      try {
        const bytes = await invoke<number[]>("cip_get_attribute", { classId, instanceId: INSTANCE, attributeId });
        setValues(setIn(key, displayAttribute(classId, attributeId, bytes)));
        setErrors(deleteIn(key));
        onLog("rx", `Get ${path} → ${bytes.length}B`);
      } catch (e) {
        const text = rejectionText(e);
        setErrors(setIn(key, text));
        onLog("error", `Get ${path} failed: ${text}`);
      }
    },
    [onLog],
  );

  const listInstances = useCallback(
    async (classId: number) => {
      setListing((old) => new Set(old).add(classId));
      try {
        const { instances: list, stoppedEarly, endedOnMisses } = await listClassInstances(classId);
        setInstances(setIn(classId, list));
        setMissNotes(setIn(classId, endedOnMisses));
        onLog("rx", `Class 0x${hex(classId)} → ${list.length} instance(s)`);
        if (stoppedEarly) onLog("info", `Listing of class 0x${hex(classId)} stopped early: ${stoppedEarly}`);
      } catch (e) {
        onLog("error", `List instances 0x${hex(classId)} failed: ${rejectionText(e)}`);
      } finally {
        setListing((old) => {
          const next = new Set(old);
          next.delete(classId);
          return next;
        });
      }
    },
    [onLog],
  );

  const toggle = (entry: CipClassEntry) => {
    if (expanded.has(entry.id)) {
      setExpanded((old) => {
        const next = new Set(old);
        next.delete(entry.id);
        return next;
      });
      return;
    }
    setExpanded((old) => new Set(old).add(entry.id));
    for (const attr of entry.attrs) void readAttribute(entry.id, attr.id);
    if (!instances.has(entry.id) && !listing.has(entry.id)) void listInstances(entry.id);
  };

  return (
    <div data-testid="cip-tree" style={{ fontFamily: MONO, fontSize: 12, display: "flex", flexDirection: "column", gap: 2 }}>
      {CipClassCatalogue.map((entry) => {
        const isOpen = expanded.has(entry.id);
        const listed = instances.get(entry.id);
        const list = listed ?? [];
        const busy = listing.has(entry.id);
        return (
          <div key={entry.id}>
            <ClassHeader entry={entry} expanded={isOpen} count={list.length} onToggle={() => toggle(entry)} />
            {isOpen && (
              <div style={{ paddingLeft: 16, display: "flex", flexDirection: "column", gap: 2, paddingBottom: 6 }}>
                {entry.attrs.length > 0 && (
                  <>
                    <span style={{ fontSize: 10, color: "var(--text-muted)" }}>Instance 1 — attributes</span>
                    {entry.attrs.map((attr) => {
                      const key = edsAttrKey(entry.id, INSTANCE, attr.id);
                      return (
                        <AttributeRow
                          key={attr.id}
                          classId={entry.id}
                          attr={attr}
                          eds={eds}
                          value={values.get(key)}
                          error={errors.get(key)}
                          onRead={() => void readAttribute(entry.id, attr.id)}
                        />
                      );
                    })}
                  </>
                )}
                <div>
                  <button
                    type="button"
                    data-testid={`tree-list-${entry.id}`}
                    disabled={busy}
                    onClick={() => void listInstances(entry.id)}
                    style={{ ...treeButton, marginTop: 4 }}
                  >
                    {busy ? "Listing…" : "List Instances"}
                  </button>
                </div>
                {list.length > 0 && <InstanceList list={list} />}
                {listed?.length === 0 && (
                  <NoInstances classId={entry.id} endedOnMisses={missNotes.get(entry.id) ?? null} testId={`tree-no-instances-${entry.id}`} />
                )}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
