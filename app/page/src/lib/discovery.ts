// Rows and text forms of the discovery and identity dialogs.
import type { Column } from "../components/DataTable";
import { sortRows } from "../components/DataTable";

// One device that answered the ListIdentity broadcast.
export interface EnipDevice {
  host: string;
  port: number;
  vendor_id: number;
  vendor_name: string;
  device_type: number;
  product_code?: number;
  revision_major: number;
  revision_minor: number;
  status?: number;
  serial_number: number;
  product_name: string;
}

// The identity of the connected device.
export interface IdentityInfo {
  vendor_id: number;
  vendor_name: string;
  device_type: number;
  product_code: number;
  revision_major: number;
  revision_minor: number;
  status: number;
  serial_number: number;
  product_name: string;
}

export const DEFAULT_DISCOVERY_TIMEOUT_MS = 3000;
// The native side refuses a longer scan: none outlives its dialog by more.
export const MAX_DISCOVERY_TIMEOUT_MS = 60_000;

// Why a typed time limit cannot be sent, or null. Below the field's smallest
// step is allowed: 0 still sends the request and takes what is already waiting.
export function discoveryTimeoutProblem(ms: number): string | null {
  if (ms < 0) return "The time limit cannot be negative.";
  if (!Number.isInteger(ms)) return "The time limit is a whole number of milliseconds.";
  if (ms > MAX_DISCOVERY_TIMEOUT_MS) return `The time limit is at most ${MAX_DISCOVERY_TIMEOUT_MS} ms (60 s).`;
  return null;
}

export function discoveryFailedText(rejection: string): string {
  return `Discovery failed: ${rejection}`;
}

export const DISCOVERY_EMPTY_IDLE = "No devices. Check subnet/firewall (UDP 44818 broadcast).";

// An empty list after a scan: the reason the request never went out when the
// native side gave one (nothing could have answered), else the hint to check
// the network.
export function discoveryEmptyText(sendFailure: string | null): string {
  return sendFailure ?? DISCOVERY_EMPTY_IDLE;
}

// 0xC: upper case, no leading zeros.
export function hexCode(n: number, digits = 0): string {
  return `0x${(n >>> 0).toString(16).toUpperCase().padStart(digits, "0")}`;
}

// The serial as an unsigned 32-bit number, eight digits.
export function formatSerial(serial: number): string {
  return hexCode(serial, 8);
}

export function productText(name: string): string {
  return name === "" ? "—" : name;
}

export function vendorText(name: string, id: number): string {
  return name === "" ? `Vendor ${id}` : name;
}

export function revisionText(major: number, minor: number): string {
  return `${major}.${minor}`;
}

export interface DeviceRow extends Record<string, unknown> {
  host: string;
  product_name: string;
  vendor_name: string;
  device_type: string;
  revision: string;
  serial: string;
  // The answer itself: a click connects to its own host and port.
  device: EnipDevice;
}

export const DISCOVERY_COLUMNS: readonly Column[] = [
  { key: "host", label: "IP : Port", width: "150px" },
  // The one column without a width takes what the others leave, so the table fits the dialog.
  { key: "product_name", label: "Product" },
  { key: "vendor_name", label: "Vendor", width: "160px" },
  { key: "device_type", label: "Type", width: "70px" },
  { key: "revision", label: "Rev", width: "70px" },
  { key: "serial", label: "Serial", width: "120px" },
];

// One column as drawn: its width now and what its header and texts need uncut.
export interface DrawnColumn {
  key: string;
  px: number;
  need: number;
}

// The vendor column widens to its longest name by the room the other columns
// do not need (Product's first, then the fixed columns' down to their own
// needs), so vendor 1's long name is not cut while Product has room to spare.
// Answers the widths that change, in px by column key; none when nothing need.
export function vendorFitWidths(columns: readonly DrawnColumn[], vendorKey = "vendor_name", freeKey = "product_name"): Record<string, number> {
  const vendor = columns.find((c) => c.key === vendorKey);
  if (!vendor || vendor.need <= vendor.px) return {};
  let short = Math.ceil(vendor.need - vendor.px);
  const out: Record<string, number> = {};
  // Each donor is given its narrower width, Product too: a column left free
  // keeps a least width of its own, which would push the table past its box.
  const donors = [...columns.filter((c) => c.key === freeKey), ...columns.filter((c) => c.key !== freeKey && c.key !== vendorKey)];
  for (const c of donors) {
    const spare = Math.floor(c.px - c.need);
    if (short <= 0 || spare <= 0) continue;
    const take = Math.min(spare, short);
    short -= take;
    out[c.key] = c.px - take;
  }
  const grown = Math.ceil(vendor.need - vendor.px) - short;
  if (grown <= 0) return {};
  out[vendorKey] = vendor.px + grown;
  return out;
}

export function deviceRow(d: EnipDevice): DeviceRow {
  return {
    host: `${d.host}:${d.port}`,
    product_name: productText(d.product_name),
    vendor_name: vendorText(d.vendor_name, d.vendor_id),
    device_type: hexCode(d.device_type),
    revision: revisionText(d.revision_major, d.revision_minor),
    serial: formatSerial(d.serial_number),
    device: d,
  };
}

// By host text, digit runs compared as numbers: 192.168.1.9 before 192.168.1.10.
export function sortDevices(devices: readonly EnipDevice[]): EnipDevice[] {
  return sortRows(
    devices.map((d) => ({ host: d.host, d })),
    "host",
    "asc",
  ).map((e) => e.d);
}

export function deviceCountText(n: number): string {
  return `${n} device${n === 1 ? "" : "s"} found`;
}

export function identityRows(id: IdentityInfo): Array<{ label: string; value: string }> {
  return [
    { label: "Product", value: productText(id.product_name) },
    { label: "Vendor", value: vendorText(id.vendor_name, id.vendor_id) },
    { label: "Vendor ID", value: hexCode(id.vendor_id) },
    { label: "Device Type", value: hexCode(id.device_type) },
    { label: "Product Code", value: hexCode(id.product_code) },
    { label: "Revision", value: revisionText(id.revision_major, id.revision_minor) },
    { label: "Serial", value: formatSerial(id.serial_number) },
    { label: "Status", value: hexCode(id.status, 4) },
  ];
}
