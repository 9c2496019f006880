// Readers and the type guess of the CIP console.

// A whole number in the field's own notation: decimal, or hexadecimal with or
// without 0x. Anything else (a numeric prefix, a 0x in a decimal field, an
// empty field) is no number, so no request goes to an object the user did not type.
export function readWholeNumber(text: string, base: 10 | 16): number | undefined {
  const t = text.trim();
  const m = (base === 16 ? /^([+-]?)(?:0[xX])?([0-9a-fA-F]+)$/ : /^([+-]?)(\d+)$/).exec(t);
  if (!m) return undefined;
  const n = parseInt(m[2], base);
  return m[1] === "-" ? -n : n;
}

export type HexBytesResult = { bytes: number[] } | { error: string };

// Tokens of one or two hex digits separated by white space, or unbroken runs of
// an even number of digits; each may carry a 0x. Anything else is refused
// whole, so a write never carries bytes other than the ones typed.
export function parseHexBytes(text: string): HexBytesResult {
  const bytes: number[] = [];
  for (const token of text.trim().split(/\s+/).filter(Boolean)) {
    const digits = token.replace(/^0[xX]/, "");
    if (!/^[0-9a-fA-F]+$/.test(digits)) return { error: `"${token}" is not hexadecimal` };
    if (digits.length > 2 && digits.length % 2 !== 0) return { error: `"${token}" has an odd number of hex digits` };
    if (digits.length <= 2) bytes.push(parseInt(digits, 16));
    else for (let i = 0; i < digits.length; i += 2) bytes.push(parseInt(digits.slice(i, i + 2), 16));
  }
  return { bytes };
}

const printable = (b: number) => b >= 32 && b <= 126;

export function describeBytes(bytes: readonly number[]): string {
  const data = Uint8Array.from(bytes, (b) => b & 0xff);
  const view = new DataView(data.buffer);
  const n = data.length;
  if (n === 1) return `BOOL/SINT (u8): ${data[0]}  (0x${data[0].toString(16)})`;
  if (n === 2) return `INT (i16): ${view.getInt16(0, true)}  UINT (u16): ${view.getUint16(0, true)}`;
  if (n === 4) return `DINT (i32): ${view.getInt32(0, true)}  REAL (f32): ${view.getFloat32(0, true).toFixed(4)}`;
  if (n > 4) {
    const length = view.getUint16(0, true);
    const chars = data.subarray(4, 4 + length);
    if (length >= 1 && length <= n - 4 && chars.every(printable)) return `STRING: "${String.fromCharCode(...chars)}"`;
  }
  // A length byte and exactly that many printable characters: the SHORT_STRING
  // most string attributes are, such as the identity's product name.
  if (n > 1 && data[0] === n - 1 && data.subarray(1).every(printable)) return `SHORT_STRING: "${String.fromCharCode(...data.subarray(1))}"`;
  return `${n} byte(s)`;
}

export const cipClassPresets: readonly { label: string; classId: number }[] = [
  { label: "Identity 0x01", classId: 0x01 },
  { label: "MsgRouter 0x02", classId: 0x02 },
  { label: "Assembly 0x04", classId: 0x04 },
  { label: "TCP/IP 0xF5", classId: 0xf5 },
  { label: "EtherNetLink 0xF6", classId: 0xf6 },
  { label: "Symbol 0x6B", classId: 0x6b },
  { label: "ConnMgr 0x06", classId: 0x06 },
  { label: "ConnTrkr 0x03", classId: 0x03 },
];
