import { describe, expect, it } from "vitest";
import { deviceCountText, deviceRow, formatSerial, identityRows, sortDevices, vendorFitWidths, type IdentityInfo } from "./discovery";
import { device } from "../testing/devices";

describe("discovery rows", () => {
  it("lists hosts by their text with digit runs compared as numbers", () => {
    const sorted = sortDevices(["192.168.1.10", "192.168.1.9", "10.0.0.2"].map((host) => device({ host })));
    expect(sorted.map((d) => d.host)).toEqual(["10.0.0.2", "192.168.1.9", "192.168.1.10"]);
  });

  it.each([
    ["every field given", {}, { host: "192.168.1.20:44818", product_name: "ENIP-Sim", vendor_name: "Rockwell Automation / Allen-Bradley", device_type: "0xC", revision: "20.11", serial: "0x12345678" }],
    ["no product or vendor name", { product_name: "", vendor_name: "", vendor_id: 283 }, { product_name: "—", vendor_name: "Vendor 283" }],
    ["serial with its top bit set, port of its own", { serial_number: -2, port: 2222, device_type: 0x1ab }, { host: "192.168.1.20:2222", serial: "0xFFFFFFFE", device_type: "0x1AB" }],
    ["small serial zero-padded", { serial_number: 0x2a, device_type: 0 }, { serial: "0x0000002A", device_type: "0x0" }],
  ])("%s", (_name, over, expected) => {
    expect(deviceRow(device(over))).toMatchObject(expected);
  });

  it("counts devices with the plural only for other than one", () => {
    expect([0, 1, 2].map(deviceCountText)).toEqual(["0 devices found", "1 device found", "2 devices found"]);
  });

  it("reads a serial as unsigned 32 bits", () => {
    expect(formatSerial(0x80000000)).toBe("0x80000000");
    expect(formatSerial(-1)).toBe("0xFFFFFFFF");
  });
});

describe("identity rows", () => {
  const identity: IdentityInfo = {
    vendor_id: 1,
    vendor_name: "",
    device_type: 12,
    product_code: 0x37,
    revision_major: 20,
    revision_minor: 11,
    status: 0x30,
    serial_number: 0xdeadbeef,
    product_name: "",
  };

  it("shows every field in its order and form", () => {
    expect(identityRows(identity).map((r) => [r.label, r.value])).toEqual([
      ["Product", "—"],
      ["Vendor", "Vendor 1"],
      ["Vendor ID", "0x1"],
      ["Device Type", "0xC"],
      ["Product Code", "0x37"],
      ["Revision", "20.11"],
      ["Serial", "0xDEADBEEF"],
      ["Status", "0x0030"],
    ]);
  });
});

describe("the vendor column's fit", () => {
  // The dialog at 1280 px: 718 px of table; Product takes what the others leave.
  const drawn = (productNeed: number, vendorNeed: number) => [
    { key: "host", px: 150, need: 129 },
    { key: "product_name", px: 148, need: productNeed },
    { key: "vendor_name", px: 160, need: vendorNeed },
    { key: "device_type", px: 70, need: 52 },
    { key: "revision", px: 70, need: 59 },
    { key: "serial", px: 120, need: 94 },
  ];
  it.each([
    ["a name that fits changes nothing", drawn(80, 150), {}],
    ["vendor 1's name takes Product's spare", drawn(80, 200), { vendor_name: 200, product_name: 108 }],
    ["then the fixed columns' spare, down to their own needs", drawn(80, 268), { vendor_name: 268, product_name: 80, host: 129, device_type: 52, revision: 69 }],
    ["a long product keeps its room: the vendor grows by the others' spare only", drawn(400, 268), { vendor_name: 236, host: 129, device_type: 52, revision: 59, serial: 94 }],
  ])("%s", (_, columns, widths) => {
    expect(vendorFitWidths(columns)).toEqual(widths);
  });
});
