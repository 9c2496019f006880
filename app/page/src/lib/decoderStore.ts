// The custom decoders in local storage under "enip.decoders", one JSON list.
import type { DecoderDefinition, DecoderField } from "./decoders";
import { isRecord, readStored, shapeList, writeStored, type PageStorage, type StoredKind, type StoredRead } from "./storedJson";

export const DECODERS_KEY = "enip.decoders";

function checkField(entry: unknown): DecoderField | null {
  if (!isRecord(entry) || typeof entry.type !== "string") return null;
  const name = entry.name ?? "";
  const size = entry.size ?? 0;
  if (typeof name !== "string" || typeof size !== "number") return null;
  return { name, type: entry.type, size };
}

// A decoder is kept only whole: one unreadable field would shift every later one.
function checkDecoder(entry: unknown): DecoderDefinition | null {
  if (!isRecord(entry) || typeof entry.id !== "string" || entry.id === "" || !Array.isArray(entry.fields)) return null;
  const name = entry.name ?? "";
  if (typeof name !== "string") return null;
  const fields = entry.fields.map(checkField);
  if (fields.some((f) => f === null)) return null;
  return { id: entry.id, name, fields: fields as DecoderField[] };
}

const decoderKind: StoredKind<DecoderDefinition[]> = {
  key: DECODERS_KEY,
  what: "decoders",
  entries: "decoder(s)",
  empty: () => [],
  shape(json) {
    const seen = new Set<string>();
    // A repeated id would make two decoders one in every list that selects by id.
    return shapeList(json, (entry) => {
      const decoder = checkDecoder(entry);
      if (!decoder || seen.has(decoder.id)) return null;
      seen.add(decoder.id);
      return decoder;
    });
  },
};

export function readDecoders(storage?: PageStorage | null): StoredRead<DecoderDefinition[]> {
  return readStored(decoderKind, storage);
}

export function loadDecoders(storage?: PageStorage | null): DecoderDefinition[] {
  return readDecoders(storage).value;
}

// null when stored, else "Not saved: " and the reason.
export function saveDecoders(list: readonly DecoderDefinition[], storage?: PageStorage | null): string | null {
  return writeStored(DECODERS_KEY, list, storage);
}
