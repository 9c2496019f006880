// The CIP classes the page knows, with the attributes of instance 1 it reads
// and how it shows them.
import {
  hex16,
  hex32,
  hostName,
  raw,
  interfaceConfiguration,
  lreal,
  namedByte,
  real,
  revision,
  serialNumber,
  shortString,
  u16,
  u32,
  withUnit,
  type DisplayRule,
} from "./cipDisplay";

export interface CipAttributeEntry {
  id: number;
  name: string;
  // CIP type name, shown only.
  type: string;
  display?: DisplayRule;
}

export interface CipClassEntry {
  id: number;
  name: string;
  attrs: readonly CipAttributeEntry[];
}

const a = (id: number, name: string, type: string, display?: DisplayRule): CipAttributeEntry => ({ id, name, type, display });
const realIn = (unit: string) => withUnit(real, unit);

const ENERGY_TYPES = ["Non-Specific", "Electrical AC", "Electrical DC", "Pneumatic", "Hydraulic", "Mechanical", "Thermal"];
const ENERGY_MODES = ["Normal", "Saving", "Off", "Paused"];

export const CipClassCatalogue: readonly CipClassEntry[] = [
  {
    id: 0x01,
    name: "Identity (0x01)",
    attrs: [
      a(1, "Vendor ID", "UINT", hex16),
      a(2, "Device Type", "UINT", hex16),
      a(3, "Product Code", "UINT", u16),
      a(4, "Revision", "STRUCT", revision),
      a(5, "Status", "WORD", hex16),
      a(6, "Serial Number", "UDINT", serialNumber),
      a(7, "Product Name", "SHORT_STRING", shortString),
    ],
  },
  { id: 0x02, name: "Message Router (0x02)", attrs: [] },
  { id: 0x03, name: "Connection Tracker (0x03)", attrs: [] },
  { id: 0x04, name: "Assembly (0x04)", attrs: [] },
  { id: 0x06, name: "Connection Manager (0x06)", attrs: [] },
  { id: 0x6b, name: "Symbol (0x6B)", attrs: [] },
  {
    id: 0xf5,
    name: "TCP/IP Interface (0xF5)",
    attrs: [
      a(1, "Status", "DWORD", hex32),
      a(2, "Configuration Capability", "DWORD"),
      a(3, "Configuration Control", "DWORD"),
      a(4, "Physical Link", "STRUCT"),
      a(5, "Interface Configuration", "STRUCT", interfaceConfiguration),
      a(6, "Host Name", "STRING", hostName),
    ],
  },
  {
    id: 0xf6,
    name: "Ethernet Link (0xF6)",
    attrs: [
      a(1, "Interface Speed", "UDINT", withUnit(u32, "bit/s")),
      a(2, "Interface Flags", "DWORD", hex32),
      a(3, "Interface Type", "STRUCT"),
      a(4, "Interface Label", "SHORT_STRING", shortString),
      a(5, "Interface Capabilities", "DWORD"),
    ],
  },
  {
    id: 0x4f,
    name: "Base Energy (0x4F)",
    attrs: [
      a(1, "Energy Type", "USINT", namedByte(ENERGY_TYPES, "Type")),
      a(2, "Energy Mode", "USINT", namedByte(ENERGY_MODES, "Mode")),
      a(6, "Nominal Power", "REAL", realIn("W")),
      a(7, "Rated Power", "REAL", realIn("W")),
      a(8, "Power", "REAL", realIn("W")),
      a(9, "Energy", "LREAL", withUnit(lreal, "kWh")),
      a(10, "Peak Power", "REAL", realIn("W")),
    ],
  },
  {
    id: 0x4e,
    name: "Electrical Energy (0x4E)",
    attrs: [
      a(1, "Voltage LL", "REAL", realIn("V")),
      a(2, "Voltage LN", "REAL", realIn("V")),
      a(3, "Current", "REAL", realIn("A")),
      a(4, "Frequency", "REAL", realIn("Hz")),
      a(5, "Power Factor", "REAL", real),
      a(6, "Apparent Power", "REAL", realIn("VA")),
      a(7, "Reactive Power", "REAL", realIn("VAR")),
      a(8, "Active Power", "REAL", realIn("W")),
      a(9, "Active Energy", "REAL", realIn("kWh")),
      a(10, "Reactive Energy", "REAL", realIn("kVARh")),
      a(11, "Apparent Energy", "REAL", realIn("kVAh")),
      a(12, "THD Voltage", "REAL", realIn("%")),
      a(13, "THD Current", "REAL", realIn("%")),
    ],
  },
];

const BY_ID = new Map(CipClassCatalogue.map((c) => [c.id, c]));

export function findCipClass(classId: number): CipClassEntry | undefined {
  return BY_ID.get(classId);
}

// The text of an attribute's reply: its catalogue rule, else the raw bytes.
export function displayAttribute(classId: number, attributeId: number, bytes: readonly number[]): string {
  const rule = findCipClass(classId)?.attrs.find((x) => x.id === attributeId)?.display ?? raw;
  return rule(bytes);
}
