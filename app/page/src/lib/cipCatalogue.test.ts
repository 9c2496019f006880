import { describe, expect, it } from "vitest";
import { CipClassCatalogue, displayAttribute, findCipClass } from "./cipCatalogue";

const text = (hex: string) => hex.split(" ").filter(Boolean).map((h) => parseInt(h, 16));

describe("attribute display rules", () => {
  // class, attribute, reply bytes, shown text
  it.each<[number, number, string, string]>([
    [0x01, 1, "01 00", "0x0001"],
    [0x01, 1, "ab 12 ff", "0x12ab"],
    // Too short for the rule: the byte count, never a zero-filled number.
    [0x01, 1, "01", "1B"],
    [0x01, 2, "", "0B"],
    [0x01, 3, "39 30", "12345"],
    [0x01, 3, "39", "1B"],
    [0x01, 4, "03 0b", "3.11"],
    [0x01, 4, "03", "?"],
    [0x01, 5, "60 00", "0x0060"],
    [0x01, 6, "ef be ad de", "0xDEADBEEF"],
    [0x01, 6, "01 00 00", "3B"],
    [0x01, 7, "05 50 4c 43 2d 31", "PLC-1"],
    [0x01, 7, "09 50 4c 43", "PLC"],
    [0x01, 7, "02 e9 41", "éA"],
    [0x01, 7, "", ""],
    [0xf5, 1, "02 00 00 00", "0x00000002"],
    [0xf5, 1, "02 00", "2B"],
    [0xf5, 2, "", "(empty)"],
    [0xf5, 4, "02 00 20 f6", "02 00 20 f6"],
    [0xf5, 5, "c0 a8 01 0a ff ff ff 00 c0 a8 01 01 00 00 00 00", "IP 192.168.1.10  Mask 255.255.255.0  GW 192.168.1.1"],
    [0xf5, 5, "c0 a8 01 0a ff ff ff 00", "8B"],
    [0xf5, 6, "06 00 70 6c 63 2d 30 31", "plc-01"],
    [0xf5, 6, "05 00 70 6c 63 2d 31 00", "plc-1"],
    [0xf5, 6, "06 00 70 6c 63 20 20 20", "plc"],
    [0xf5, 6, "06", ""],
    [0xf6, 1, "00 e1 f5 05", "100000000 bit/s"],
    [0xf6, 1, "00 e1", "2B bit/s"],
    [0xf6, 4, "04 65 74 68 30", "eth0"],
    [0x4f, 1, "09", "Type 9"],
    [0x4f, 1, "01", "Electrical AC"],
    [0x4f, 1, "", "0B"],
    [0x4f, 2, "02", "Off"],
    [0x4f, 2, "07", "Mode 7"],
    [0x4f, 8, "00 00 c8 43", "400 W"],
    [0x4f, 9, "00 00 00 00 00 00 f8 3f", "1.5 kWh"],
    [0x4f, 9, "00 00 f8 3f", "4B kWh"],
    [0x4e, 1, "00 00 c8 43", "400 V"],
    [0x4e, 1, "00 00", "2B V"],
    [0x4e, 3, "66 66 46 41", "12.399999618530273 A"],
    [0x4e, 5, "00 00 80 3f", "1"],
    [0x4e, 13, "00 00 c0 7f", "NaN %"],
    // Not in the catalogue: the raw bytes.
    [0x99, 1, "0a 0b", "0a 0b"],
    [0x01, 99, "", "(empty)"],
  ])("class %d attribute %d over %j shows %j", (c, attr, bytes, shown) => {
    expect(displayAttribute(c, attr, text(bytes))).toBe(shown);
  });
});

describe("CipClassCatalogue", () => {
  it("lists the classes in tree order with their attribute numbers", () => {
    expect(CipClassCatalogue.map((c) => [c.id, c.attrs.map((x) => x.id).join(",")])).toEqual([
      [1, "1,2,3,4,5,6,7"],
      [2, ""],
      [3, ""],
      [4, ""],
      [6, ""],
      [107, ""],
      [245, "1,2,3,4,5,6"],
      [246, "1,2,3,4,5"],
      [79, "1,2,6,7,8,9,10"],
      [78, "1,2,3,4,5,6,7,8,9,10,11,12,13"],
    ]);
    expect(findCipClass(0x4e)?.name).toBe("Electrical Energy (0x4E)");
    expect(findCipClass(5)).toBeUndefined();
  });
});
