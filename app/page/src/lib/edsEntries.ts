// The published layout of device description files: sections whose entries
// read `Keyword = field, field, …;`, an entry running over as many lines as it
// likes, "$" starting a comment, and texts in double quotes (adjacent ones
// joined) that may hold any of those characters.

import { LINES_PER_SLICE, type Slices } from "./slices";

export interface EdsEntry {
  keyword: string;
  fields: string[];
}

// Section name as written (trimmed) to its entries in file order.
export type EdsEntrySections = Map<string, EdsEntry[]>;

const HEADER = /^\[(.+)\]$/;

// The part of a line before its comment.
function withoutComment(line: string): string {
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted && c === "\\") i++;
    else if (c === '"') quoted = !quoted;
    else if (!quoted && c === "$") return line.slice(0, i);
  }
  return line;
}

// Splits at `sep` where it stands outside quotes.
function splitOutside(text: string, sep: string): string[] {
  const parts: string[] = [];
  let quoted = false;
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted && c === "\\") i++;
    else if (c === '"') quoted = !quoted;
    else if (!quoted && c === sep) {
      parts.push(text.slice(from, i));
      from = i + 1;
    }
  }
  parts.push(text.slice(from));
  return parts;
}

const ESCAPES: Record<string, string> = { n: "\n", t: "\t" };

// A field that holds quoted texts is their contents joined; any other is its trimmed text.
function fieldValue(raw: string): string {
  if (!raw.includes('"')) return raw.trim();
  let out = "";
  let quoted = false;
  for (let i = 0; i < raw.length; i++) {
    const c = raw[i];
    if (!quoted) {
      if (c === '"') quoted = true;
    } else if (c === "\\" && i + 1 < raw.length) {
      const next = raw[++i];
      out += ESCAPES[next] ?? next;
    } else if (c === '"') {
      quoted = false;
    } else {
      out += c;
    }
  }
  return out;
}

function readEntry(text: string): EdsEntry | null {
  const [head, ...rest] = splitOutside(text, "=");
  if (rest.length === 0) return null;
  const keyword = head.trim();
  if (keyword === "") return null;
  return { keyword, fields: splitOutside(rest.join("="), ",").map(fieldValue) };
}

export function* readEdsEntriesInSlices(text: string): Slices<EdsEntrySections> {
  const sections: EdsEntrySections = new Map();
  let current = "DEFAULT";
  let pending = "";
  const finish = () => {
    const entry = pending.trim() === "" ? null : readEntry(pending);
    pending = "";
    if (!entry) return;
    const list = sections.get(current);
    if (list) list.push(entry);
    else sections.set(current, [entry]);
  };
  let lines = 0;
  for (const rawLine of text.split("\n")) {
    if (++lines % LINES_PER_SLICE === 0) yield;
    const line = withoutComment(rawLine.replace(/\r$/, ""));
    const header = HEADER.exec(line.trim());
    if (header) {
      // An entry left without its ";" ends with its section.
      finish();
      current = header[1].trim();
      continue;
    }
    const pieces = splitOutside(line, ";");
    for (let i = 0; i < pieces.length - 1; i++) {
      pending += pieces[i];
      finish();
    }
    pending += pieces[pieces.length - 1] + "\n";
  }
  finish();
  return sections;
}

export interface EdsTarget {
  class?: number;
  instance?: number;
  attribute?: number;
}

const SEGMENT_FIELD: Record<number, keyof EdsTarget> = { 0: "class", 1: "instance", 4: "attribute" };

// The class, instance and attribute that a link path such as "20 0F 24 01 30 01"
// names, by its logical segments (8-, 16- or 32-bit). A path with anything
// else in it names nothing, so no parameter is put under an object it is not.
export function linkPathTarget(path: string): EdsTarget {
  const tokens = path.trim().split(/\s+/).filter(Boolean);
  if (!tokens.every((t) => /^[0-9a-fA-F]{1,2}$/.test(t))) return {};
  const bytes = tokens.map((t) => parseInt(t, 16));
  const target: EdsTarget = {};
  let i = 0;
  while (i < bytes.length) {
    const segment = bytes[i];
    const field = SEGMENT_FIELD[(segment >> 2) & 0x07];
    const format = segment & 0x03;
    if ((segment & 0xe0) !== 0x20 || field === undefined || format === 3 || target[field] !== undefined) return {};
    // 8-bit: the value follows; 16- and 32-bit: a pad byte, then the value, low byte first.
    const width = [1, 2, 4][format];
    const at = format === 0 ? i + 1 : i + 2;
    if (at + width > bytes.length) return {};
    let value = 0;
    for (let b = width - 1; b >= 0; b--) value = value * 256 + bytes[at + b];
    target[field] = value;
    i = at + width;
  }
  return target;
}
