// User-defined layouts of CIP structures: named fields of elementary types laid
// out back to back from byte 0, decoded little-endian.
import { hexBytes } from "./format";

export type DecoderFieldType = "bool" | "sint" | "int" | "uint16" | "dint" | "uint32" | "real" | "lint" | "bytes";

export interface DecoderField {
  name: string;
  // Stored as text; a type this page does not know decodes as "—" and takes no bytes.
  type: DecoderFieldType | string;
  // Read only for "bytes".
  size: number;
}

export interface DecoderDefinition {
  id: string;
  name: string;
  fields: DecoderField[];
}

export interface DecodedField {
  name: string;
  type: string;
  offset: number;
  size: number;
  value: string;
}

// In the order the editor offers them; size 0 stands for "the field's own size".
export const decoderFieldTypes: readonly { value: DecoderFieldType; label: string; size: number }[] = [
  { value: "bool", label: "BOOL (1)", size: 1 },
  { value: "sint", label: "SINT i8 (1)", size: 1 },
  { value: "int", label: "INT i16 (2)", size: 2 },
  { value: "uint16", label: "UINT u16 (2)", size: 2 },
  { value: "dint", label: "DINT i32 (4)", size: 4 },
  { value: "uint32", label: "UDINT u32 (4)", size: 4 },
  { value: "real", label: "REAL f32 (4)", size: 4 },
  { value: "lint", label: "LINT i64 (8)", size: 8 },
  { value: "bytes", label: "BYTES (n)", size: 0 },
];

const FIXED_SIZES = new Map<string, number>(decoderFieldTypes.filter((t) => t.value !== "bytes").map((t) => [t.value, t.size]));

export function decoderFieldSize(field: Pick<DecoderField, "type" | "size">): number {
  if (field.type === "bytes") {
    const size = typeof field.size === "number" && Number.isFinite(field.size) ? Math.floor(field.size) : 0;
    return Math.max(0, size);
  }
  return FIXED_SIZES.get(field.type) ?? 0;
}

const NOT_DECODED = "—";

function fixedValue(view: DataView, offset: number, type: string): string {
  switch (type) {
    case "sint":
      return String(view.getInt8(offset));
    case "int":
      return String(view.getInt16(offset, true));
    case "uint16":
      return String(view.getUint16(offset, true));
    case "dint":
      return String(view.getInt32(offset, true));
    case "uint32":
      return String(view.getUint32(offset, true));
    case "real":
      // String() of the widened double is its shortest round-trip form, NaN and
      // the infinities included.
      return String(view.getFloat32(offset, true));
    case "lint":
      return view.getBigInt64(offset, true).toString();
    default:
      return NOT_DECODED;
  }
}

export function decodeWithDecoder(bytes: readonly number[], fields: readonly DecoderField[]): DecodedField[] {
  const data = Uint8Array.from(bytes, (b) => b & 0xff);
  const view = new DataView(data.buffer);
  const rows: DecodedField[] = [];
  let offset = 0;
  for (const field of fields) {
    const size = decoderFieldSize(field);
    let value: string;
    if (field.type === "bool") {
      value = offset < data.length && data[offset] !== 0 ? "true" : "false";
    } else if (field.type === "bytes") {
      value = hexBytes([...data.subarray(offset, offset + size)]);
    } else if (size > 0 && offset + size <= data.length) {
      value = fixedValue(view, offset, field.type);
    } else {
      value = NOT_DECODED;
    }
    rows.push({ name: field.name || `(offset ${offset})`, type: field.type, offset, size, value });
    offset += size;
  }
  return rows;
}

function randomBase36(length: number): string {
  let out = "";
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export function newDecoderId(now = Date.now()): string {
  return `dec_${now.toString(36)}_${randomBase36(5)}`;
}

export function newDecoder(name: string): DecoderDefinition {
  return { id: newDecoderId(), name, fields: [{ name: "field1", type: "dint", size: 0 }] };
}

export function decoderLabel(decoder: Pick<DecoderDefinition, "name">): string {
  return decoder.name || "(unnamed)";
}
