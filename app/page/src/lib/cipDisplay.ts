// Display rules that turn an attribute's raw reply bytes into text. Every
// multi-byte number is little-endian; a reply too short for its rule shows its
// byte count and "B" rather than a number made up of padding.
import { hexBytes } from "./format";

export type DisplayRule = (bytes: readonly number[]) => string;

const short = (bytes: readonly number[]) => `${bytes.length}B`;

function view(bytes: readonly number[], size: number): DataView | null {
  if (bytes.length < size) return null;
  return new DataView(Uint8Array.from(bytes.slice(0, size), (b) => b & 0xff).buffer);
}

// A rule that needs size bytes from offset 0.
const sized =
  (size: number, text: (v: DataView) => string): DisplayRule =>
  (b) => {
    const v = view(b, size);
    return v ? text(v) : short(b);
  };

export const u16 = sized(2, (v) => String(v.getUint16(0, true)));
export const u32 = sized(4, (v) => String(v.getUint32(0, true)));
export const hex16 = sized(2, (v) => `0x${v.getUint16(0, true).toString(16).padStart(4, "0")}`);
export const hex32 = sized(4, (v) => `0x${v.getUint32(0, true).toString(16).padStart(8, "0")}`);
export const serialNumber = sized(4, (v) => `0x${v.getUint32(0, true).toString(16).toUpperCase().padStart(8, "0")}`);

export const revision: DisplayRule = (b) => (b.length < 2 ? "?" : `${b[0]}.${b[1]}`);

const latin1 = (bytes: readonly number[]) => bytes.map((c) => String.fromCharCode(c & 0xff)).join("");

// Length byte, then up to that many characters (fewer when the reply ends).
export const shortString: DisplayRule = (b) => (b.length === 0 ? "" : latin1(b.slice(1, 1 + b[0])));

// A CIP STRING: u16 length, characters from offset 2; the pad byte after an
// odd length lies beyond it.
export const hostName: DisplayRule = (b) => {
  if (b.length < 2) return "";
  const length = b[0] | (b[1] << 8);
  return latin1(b.slice(2, 2 + length)).replace(/ +$/, "");
};

const dotted = (b: readonly number[], at: number) => b.slice(at, at + 4).join(".");

export const interfaceConfiguration: DisplayRule = (b) =>
  b.length < 12 ? short(b) : `IP ${dotted(b, 0)}  Mask ${dotted(b, 4)}  GW ${dotted(b, 8)}`;

// String() of a double is its shortest round-trip form.
export const real = sized(4, (v) => String(v.getFloat32(0, true)));
export const lreal = sized(8, (v) => String(v.getFloat64(0, true)));

export const raw: DisplayRule = (b) => (b.length === 0 ? "(empty)" : hexBytes(b));

export const withUnit =
  (rule: DisplayRule, unit: string): DisplayRule =>
  (b) =>
    `${rule(b)} ${unit}`;

// Byte 0 named from a list, else the fallback word and the number.
export const namedByte =
  (names: readonly string[], fallback: string): DisplayRule =>
  (b) => {
    if (b.length === 0) return short(b);
    return names[b[0]] ?? `${fallback} ${b[0]}`;
  };
