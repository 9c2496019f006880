// Device description files become the model the object tree takes its
// parameter names from. Two layouts are read: numbered [ParamN], [AssemblyN]
// and [EnumN] sections of key = value lines, and the published one, where
// ParamN and EnumN are entries of [Params] and AssemN entries of [Assembly].
import { linkPathTarget, readEdsEntriesInSlices, type EdsEntry } from "./edsEntries";
import { LINES_PER_SLICE, runSlices, runSlicesYielding, type Slices } from "./slices";

export interface EdsParam {
  number: number;
  name: string;
  dataType?: string;
  dataSize?: number;
  class?: number;
  instance?: number;
  attribute?: number;
  help?: string;
  units?: string;
}

export interface EdsAssembly {
  number: number;
  name: string;
  members: number[];
}

export interface EdsEnum {
  number: number;
  name: string;
  pairs: { value: number; label: string }[];
}

export interface EdsModel {
  fileName: string;
  params: EdsParam[];
  assemblies: EdsAssembly[];
  enums: EdsEnum[];
}

export interface EdsIndex {
  // "class:instance:attribute" in decimal.
  attr: ReadonlyMap<string, EdsParam>;
  params: readonly EdsParam[];
}

export type EdsSections = Map<string, Map<string, string>>;

const HEADER = /^\[(.+)\]$/;

function cleanValue(text: string): string {
  const cut = text.search(/[;#]/);
  let value = (cut < 0 ? text : text.slice(0, cut)).trim();
  if (value.startsWith('"')) value = value.slice(1);
  if (value.endsWith('"')) value = value.slice(0, -1);
  return value;
}

export function readEdsSections(text: string): EdsSections {
  return runSlices(readEdsSectionsInSlices(text));
}

function* readEdsSectionsInSlices(text: string): Slices<EdsSections> {
  const sections: EdsSections = new Map();
  let current = "DEFAULT";
  const section = (name: string) => {
    let keys = sections.get(name);
    if (!keys) {
      keys = new Map();
      sections.set(name, keys);
    }
    return keys;
  };
  let lines = 0;
  for (const rawLine of text.split("\n")) {
    if (++lines % LINES_PER_SLICE === 0) yield;
    const line = rawLine.replace(/\r$/, "").trim();
    if (line === "" || line.startsWith(";") || line.startsWith("#")) continue;
    if (line.startsWith("[")) {
      const header = HEADER.exec(line);
      if (header) current = header[1].trim();
      continue;
    }
    const eq = line.indexOf("=");
    if (eq < 0) continue;
    section(current).set(line.slice(0, eq).trim().toLowerCase(), cleanValue(line.slice(eq + 1)));
  }
  return sections;
}

// Each digit can belong to one place only: a pattern that lets a run of digits
// split between two places tries every split of a long run before it fails.
const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;
const HEX = /^0[xX]([0-9a-fA-F]*)/;

// A "0x" with no digit after it reads as none, like any other text that is not
// a number, so that no NaN reaches the stored model.
export function parseEdsNumber(text: string | undefined): number | undefined {
  if (text === undefined) return undefined;
  const t = text.trim();
  if (t === "") return undefined;
  const hex = HEX.exec(t);
  if (hex) return hex[1] === "" ? undefined : parseInt(hex[1], 16);
  if (!DECIMAL.test(t)) return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : undefined;
}

const numbered = (prefix: string) => new RegExp(`^${prefix}(\\d+)$`, "i");
const PARAM = numbered("param");
const ASSEMBLY = numbered("assembly");
const ENUM = numbered("enum");
// The published layout's assembly entries.
const ASSEM = numbered("assem");

function withOptional<T extends object>(base: T, optional: Record<string, string | number | undefined>): T {
  const out = { ...base } as Record<string, unknown>;
  for (const [k, v] of Object.entries(optional)) if (v !== undefined) out[k] = v;
  return out as T;
}

// ParamN = reserved, link path size, link path, descriptor, data type, data
// size, name, units, help, then limits, default and scaling (not kept).
function publishedParam(number: number, f: readonly string[]): EdsParam {
  const text = (i: number) => (f[i] ? f[i] : undefined);
  const { class: classId, instance, attribute } = linkPathTarget(f[2] ?? "");
  return withOptional<EdsParam>(
    { number, name: f[6] ?? "" },
    { dataType: text(4), dataSize: parseEdsNumber(f[5]), class: classId, instance, attribute, help: text(8), units: text(7) },
  );
}

// EnumN = value, label, value, label, …
function publishedEnum(number: number, f: readonly string[]): EdsEnum {
  const pairs: EdsEnum["pairs"] = [];
  for (let i = 0; i + 1 < f.length; i += 2) {
    const value = parseEdsNumber(f[i]);
    if (value !== undefined) pairs.push({ value, label: f[i + 1] });
  }
  return { number, name: "", pairs };
}

// AssemN = name, path, size, descriptor, two reserved, then member size and
// member reference pairs; the members are the parameters referenced.
function publishedAssembly(number: number, f: readonly string[]): EdsAssembly {
  const members: number[] = [];
  for (let i = 7; i < f.length; i += 2) {
    const ref = PARAM.exec(f[i]);
    if (ref) members.push(Number(ref[1]));
  }
  return { number, name: f[0] ?? "", members };
}

function readPublished(model: EdsModel, name: string, entries: readonly EdsEntry[]): void {
  const section = name.toLowerCase();
  for (const { keyword, fields } of entries) {
    let m: RegExpExecArray | null;
    if (section === "params" && (m = PARAM.exec(keyword))) model.params.push(publishedParam(Number(m[1]), fields));
    else if (section === "params" && (m = ENUM.exec(keyword))) model.enums.push(publishedEnum(Number(m[1]), fields));
    else if (section === "assembly" && (m = ASSEM.exec(keyword))) model.assemblies.push(publishedAssembly(Number(m[1]), fields));
  }
}

// A file that mixes the layouts gives its published entries first.
export function parseEds(text: string, fileName: string): EdsModel {
  return runSlices(parseEdsInSlices(text, fileName));
}

// The same, with the page drawn and taking input between slices of a long file.
export function parseEdsYielding(text: string, fileName: string): Promise<EdsModel> {
  return runSlicesYielding(parseEdsInSlices(text, fileName));
}

function* parseEdsInSlices(text: string, fileName: string): Slices<EdsModel> {
  const model: EdsModel = { fileName, params: [], assemblies: [], enums: [] };
  for (const [name, entries] of yield* readEdsEntriesInSlices(text)) readPublished(model, name, entries);
  for (const [name, keys] of yield* readEdsSectionsInSlices(text)) {
    let m: RegExpExecArray | null;
    if ((m = PARAM.exec(name))) {
      model.params.push(
        withOptional<EdsParam>(
          { number: Number(m[1]), name: keys.get("name") ?? "" },
          {
            dataType: keys.get("datatype"),
            dataSize: parseEdsNumber(keys.get("datasize")),
            class: parseEdsNumber(keys.get("class")),
            instance: parseEdsNumber(keys.get("instance")),
            attribute: parseEdsNumber(keys.get("attribute")),
            help: keys.get("help"),
            units: keys.get("units"),
          },
        ),
      );
    } else if ((m = ASSEMBLY.exec(name))) {
      const members = (keys.get("member") ?? "")
        .split(",")
        .map((part) => parseEdsNumber(part))
        .filter((n): n is number => n !== undefined);
      model.assemblies.push({ number: Number(m[1]), name: keys.get("name") ?? "", members });
    } else if ((m = ENUM.exec(name))) {
      const pairs: EdsEnum["pairs"] = [];
      for (const [key, label] of keys) {
        const value = parseEdsNumber(key);
        if (value !== undefined) pairs.push({ value, label });
      }
      model.enums.push({ number: Number(m[1]), name: keys.get("name") ?? "", pairs });
    }
  }
  return model;
}

export const edsAttrKey = (classId: number, instance: number, attribute: number) => `${classId}:${instance}:${attribute}`;

export const EMPTY_EDS_INDEX: EdsIndex = { attr: new Map(), params: [] };

export function buildEdsIndex(model: EdsModel | null | undefined): EdsIndex {
  if (!model) return EMPTY_EDS_INDEX;
  const attr = new Map<string, EdsParam>();
  for (const p of model.params) {
    if (p.class !== undefined && p.instance !== undefined && p.attribute !== undefined) attr.set(edsAttrKey(p.class, p.instance, p.attribute), p);
  }
  return { attr, params: model.params };
}

export function edsAttributeName(index: EdsIndex, classId: number, instance: number, attribute: number): string | undefined {
  const name = index.attr.get(edsAttrKey(classId, instance, attribute))?.name;
  return name ? name : undefined;
}
