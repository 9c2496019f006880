// The imported device description in local storage under "tarnwick.eds".
import type { EdsAssembly, EdsEnum, EdsModel, EdsParam } from "./eds";
import { isRecord, readStored, removeStored, shapeList, writeStored, type PageStorage, type StoredKind, type StoredRead } from "./storedJson";

export const EDS_KEY = "tarnwick.eds";

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const optional = (v: unknown, check: (v: unknown) => boolean) => v === undefined || check(v);
const isText = (v: unknown) => typeof v === "string";

function checkParam(e: unknown): EdsParam | null {
  if (!isRecord(e) || !isNumber(e.number) || !isText(e.name)) return null;
  const numbers = ["dataSize", "class", "instance", "attribute"].every((k) => optional(e[k], isNumber));
  const texts = ["dataType", "help", "units"].every((k) => optional(e[k], isText));
  return numbers && texts ? (e as unknown as EdsParam) : null;
}

function checkAssembly(e: unknown): EdsAssembly | null {
  if (!isRecord(e) || !isNumber(e.number) || !isText(e.name) || !Array.isArray(e.members) || !e.members.every(isNumber)) return null;
  return e as unknown as EdsAssembly;
}

function checkEnum(e: unknown): EdsEnum | null {
  if (!isRecord(e) || !isNumber(e.number) || !isText(e.name) || !Array.isArray(e.pairs)) return null;
  if (!e.pairs.every((p) => isRecord(p) && isNumber(p.value) && isText(p.label))) return null;
  return e as unknown as EdsEnum;
}

const edsKind: StoredKind<EdsModel | null> = {
  key: EDS_KEY,
  what: "EDS model",
  entries: "EDS entries",
  empty: () => null,
  shape(json) {
    if (!isRecord(json) || !isText(json.fileName)) return null;
    const { params, assemblies, enums } = json;
    if (!Array.isArray(params) || !Array.isArray(assemblies) || !Array.isArray(enums)) return null;
    // Arrays, so never null.
    const p = shapeList(params, checkParam)!;
    const a = shapeList(assemblies, checkAssembly)!;
    const e = shapeList(enums, checkEnum)!;
    return {
      value: { fileName: json.fileName as string, params: p.value, assemblies: a.value, enums: e.value },
      skipped: p.skipped + a.skipped + e.skipped,
    };
  },
};

export function readEds(storage?: PageStorage | null): StoredRead<EdsModel | null> {
  return readStored(edsKind, storage);
}

export function loadEds(storage?: PageStorage | null): EdsModel | null {
  return readEds(storage).value;
}

// null when stored, else "Not saved: " and the reason.
export function saveEds(model: EdsModel, storage?: PageStorage | null): string | null {
  return writeStored(EDS_KEY, model, storage);
}

// null when removed, else "Not removed: " and the reason.
export function removeEds(storage?: PageStorage | null): string | null {
  return removeStored(EDS_KEY, storage);
}
