// A discovered device as the simulator answers, with fields to change.
import type { EnipDevice } from "../lib/discovery";

export function device(over: Partial<EnipDevice> = {}): EnipDevice {
  return {
    host: "192.168.1.20",
    port: 44818,
    vendor_id: 1,
    vendor_name: "Rockwell Automation / Allen-Bradley",
    device_type: 12,
    revision_major: 20,
    revision_minor: 11,
    serial_number: 0x12345678,
    product_name: "ENIP-Sim",
    ...over,
  };
}
