// Tag values: cell text, trend numbers, type names and the value a write sends.
import { hexBytes } from "./format";
import type { CipValue } from "./types";

export type WriteType = "bool" | "sint" | "int" | "dint" | "real" | "string";

export interface TypeOption {
  value: string;
  label: string;
}

export const writeTypeOptions: readonly TypeOption[] = [
  { value: "bool", label: "BOOL" },
  { value: "sint", label: "SINT" },
  { value: "int", label: "INT" },
  { value: "dint", label: "DINT" },
  { value: "real", label: "REAL" },
  { value: "string", label: "STRING" },
];

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const PREFIXED: ReadonlyArray<[RegExp, number]> = [
  [/^0[xX]([0-9a-fA-F]+)$/, 16],
  [/^0[oO]([0-7]+)$/, 8],
  [/^0[bB]([01]+)$/, 2],
];

// The page's one reading of a number typed by the user. Blank reads as 0;
// anything that is not a whole number text reads as NaN (never a prefix of it).
export function readNumber(text: string): number {
  const t = text.trim();
  if (t === "") return 0;
  if (DECIMAL.test(t)) return Number(t);
  for (const [pattern, radix] of PREFIXED) {
    const m = pattern.exec(t);
    if (m) return parseInt(m[1], radix);
  }
  if (/^[+-]?Infinity$/.test(t)) return t.startsWith("-") ? -Infinity : Infinity;
  return NaN;
}

// Nearest integer, halves upward (-2.5 gives -2); NaN and infinities pass through.
export function roundHalfUp(n: number): number {
  return Math.round(n);
}

function has<K extends string>(value: unknown, key: K): value is Record<K, unknown> {
  return typeof value === "object" && value !== null && key in value;
}

function intHex(n: number, mask: number): string {
  return "0x" + ((n & mask) >>> 0).toString(16).toUpperCase();
}

function formatReal(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n)) return "—";
  if (Number.isInteger(n)) return String(n);
  return String(Number(n.toFixed(4)));
}

export function formatCipValue(value: CipValue | null | undefined, hex = false): string {
  if (value == null) return "—";
  if (has(value, "Bool")) return value.Bool ? "On" : "Off";
  if (has(value, "String")) return String(value.String);
  if (has(value, "Real")) return formatReal(value.Real);
  if (has(value, "Dint")) return hex ? intHex(Number(value.Dint), 0xffffffff) : String(value.Dint);
  if (has(value, "Int")) return hex ? intHex(Number(value.Int), 0xffff) : String(value.Int);
  if (has(value, "Sint")) return hex ? intHex(Number(value.Sint), 0xff) : String(value.Sint);
  if (has(value, "Bytes") && Array.isArray(value.Bytes)) return hexBytes(value.Bytes as number[]);
  return "—";
}

export function numericValueOf(value: CipValue | null | undefined): number {
  if (has(value, "Real")) return value.Real == null ? 0 : Number(value.Real);
  if (has(value, "Dint")) return Number(value.Dint);
  if (has(value, "Int")) return Number(value.Int);
  if (has(value, "Sint")) return Number(value.Sint);
  if (has(value, "Bool")) return value.Bool ? 1 : 0;
  return NaN;
}

const VALUE_KEYS = ["Bool", "Sint", "Int", "Dint", "Real", "String", "Bytes"] as const;

export function valueTypeOf(value: unknown): string {
  for (const key of VALUE_KEYS) if (has(value, key)) return key.toLowerCase();
  return "—";
}

const EDITOR_TYPES: Readonly<Record<string, WriteType>> = {
  bool: "bool",
  sint: "sint",
  int: "int",
  dint: "dint",
  real: "real",
  string: "string",
  lreal: "real",
  lint: "dint",
  usint: "sint",
};

export function editorTypeFor(typeName: string | null | undefined): WriteType {
  return EDITOR_TYPES[String(typeName ?? "").toLowerCase()] ?? "dint";
}

// The adapter names a structure tag by its template ("STRUCT DriveInfo"), or
// "STRUCT" alone; none of the write dialog's types can hold its value.
export function isStructureType(typeName: string | null | undefined): boolean {
  return /^STRUCT( |$)/.test(String(typeName ?? ""));
}

export interface BuiltValue {
  dataType: WriteType;
  value: CipValue;
}

// Signed integer types: bit width and the label the dialog names them by.
const INTEGER_TYPES: Readonly<Record<string, { bits: number; label: string }>> = {
  sint: { bits: 8, label: "SINT" },
  int: { bits: 16, label: "INT" },
  dint: { bits: 32, label: "DINT" },
};

// The largest finite single-precision number; a REAL beyond it would be sent as infinity.
export const REAL_MAX = 3.4028234663852886e38;

const PREFIXED_TEXT = /^0[xXoObB]/;

// A 0x/0o/0b text is a bit pattern: for a signed type it is read as the two's
// complement of the type's width (0xFF is -1 for SINT), as the HEX view shows it.
function readInteger(text: string, bits: number): number {
  const n = readNumber(text);
  const t = text.trim();
  if (PREFIXED_TEXT.test(t) && Number.isFinite(n) && n >= 2 ** (bits - 1) && n < 2 ** bits) return n - 2 ** bits;
  return roundHalfUp(n);
}

// The text bytes a STRING holds; the native side refuses a longer one too.
export const STRING_MAX_BYTES = 82;

// Why the typed text cannot be written as that type, or null when it can.
export function writeValueProblem(type: string, text: string): string | null {
  const t = type.toLowerCase();
  if (t === "bool") return null;
  if (t === "string") {
    // The limit is in UTF-8 bytes, as the text goes out: "ä" takes two.
    const bytes = new TextEncoder().encode(text).length;
    return bytes > STRING_MAX_BYTES ? `Too long for STRING (${bytes} bytes, at most ${STRING_MAX_BYTES})` : null;
  }
  const n = readNumber(text);
  if (Number.isNaN(n)) return "Not a number";
  if (t === "real") {
    return Math.abs(n) > REAL_MAX ? `Out of range for REAL (-${REAL_MAX.toPrecision(8)} to ${REAL_MAX.toPrecision(8)})` : null;
  }
  const { bits, label } = INTEGER_TYPES[t] ?? INTEGER_TYPES.dint;
  if (PREFIXED_TEXT.test(text.trim()) && n >= 2 ** bits) {
    return `Too wide for ${label} (at most 0x${(2 ** bits - 1).toString(16).toUpperCase()})`;
  }
  const v = readInteger(text, bits);
  const lo = -(2 ** (bits - 1));
  const hi = 2 ** (bits - 1) - 1;
  return v < lo || v > hi ? `Out of range for ${label} (${lo} to ${hi})` : null;
}

// Values that do not fit are refused before this by writeValueProblem; what is
// built here is sent as it stands.
export function buildCipValue(type: string, text: string): BuiltValue {
  switch (type.toLowerCase()) {
    case "bool":
      return { dataType: "bool", value: { Bool: text === "true" || text === "1" } };
    case "string":
      return { dataType: "string", value: { String: text } };
    case "sint":
      return { dataType: "sint", value: { Sint: readInteger(text, 8) } };
    case "int":
      return { dataType: "int", value: { Int: readInteger(text, 16) } };
    case "real":
      return { dataType: "real", value: { Real: readNumber(text) } };
    default:
      return { dataType: "dint", value: { Dint: readInteger(text, 32) } };
  }
}
