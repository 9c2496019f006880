import { describe, expect, it } from "vitest";
import { decodeWithDecoder, decoderFieldSize, decoderFieldTypes, newDecoder, type DecoderField } from "./decoders";

const f = (type: string, name = "x", size = 0): DecoderField => ({ name, type, size });

describe("decodeWithDecoder", () => {
  it("lays fields back to back from byte 0", () => {
    const bytes = [0x01, 0, 0, 0, 0, 0, 0xc0, 0x3f, 0xaa, 0xbb, 0xcc, 0x01];
    const rows = decodeWithDecoder(bytes, [f("dint", "a"), f("real", "b"), f("bytes", "c", 3), f("bool", "d")]);
    expect(rows.map((r) => [r.name, r.offset, r.size, r.value])).toEqual([
      ["a", 0, 4, "1"],
      ["b", 4, 4, "1.5"],
      ["c", 8, 3, "aa bb cc"],
      ["d", 11, 1, "true"],
    ]);
  });

  // type, bytes, value
  it.each<[string, number[], string]>([
    ["bool", [0x00], "false"],
    ["bool", [0x80], "true"],
    ["bool", [], "false"],
    ["sint", [0xff], "-1"],
    ["sint", [0x7f], "127"],
    ["int", [0x00, 0x80], "-32768"],
    ["uint16", [0x00, 0x80], "32768"],
    ["uint16", [0x01], "—"],
    ["dint", [0xff, 0xff, 0xff, 0xff], "-1"],
    ["uint32", [0xff, 0xff, 0xff, 0xff], "4294967295"],
    ["real", [0xcd, 0xcc, 0xcc, 0x3d], "0.10000000149011612"],
    ["real", [0x00, 0x00, 0xc0, 0x7f], "NaN"],
    ["real", [0x00, 0x00, 0x80, 0x7f], "Infinity"],
    ["real", [0x00, 0x00, 0x80, 0xff], "-Infinity"],
    ["lint", [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], "-1"],
    ["lint", [0, 0, 0, 0, 0, 0, 0, 0x80], "-9223372036854775808"],
    ["lint", [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f], "9223372036854775807"],
    // 2^53 + 1 is not a double; the text must still be exact.
    ["lint", [0x01, 0, 0, 0, 0, 0, 0x20, 0], "9007199254740993"],
    ["lint", [1, 2, 3, 4, 5, 6, 7], "—"],
    ["bytes", [], ""],
    ["float", [1, 2, 3, 4], "—"],
  ])("%s over %j gives %s", (type, bytes, value) => {
    expect(decodeWithDecoder(bytes, [f(type, "v", 2)])[0].value).toBe(value);
  });

  it("keeps the layout when the data ends early", () => {
    const rows = decodeWithDecoder([1, 2, 3, 4, 5, 6, 7], [f("dint"), f("dint"), f("bytes", "", 4), f("uint16")]);
    expect(rows.map((r) => [r.offset, r.value])).toEqual([
      [0, "67305985"],
      [4, "—"],
      [8, ""],
      [12, "—"],
    ]);
  });

  it("names an unnamed row by its offset and lets unknown types take no bytes", () => {
    const rows = decodeWithDecoder([1, 0, 0, 0, 0, 0, 9, 0], [f("dint"), f("mystery", "m"), f("uint16"), f("int", "")]);
    expect(rows.map((r) => [r.name, r.offset, r.size])).toEqual([
      ["x", 0, 4],
      ["m", 4, 0],
      ["x", 4, 2],
      ["(offset 6)", 6, 2],
    ]);
    expect(rows[3].value).toBe("9");
  });
});

describe("decoderFieldSize", () => {
  it.each<[string, unknown, number]>([
    ["bytes", 2.7, 2],
    ["bytes", -3, 0],
    ["bytes", undefined, 0],
    ["bytes", "4", 0],
    ["bytes", Number.NaN, 0],
    ["bytes", Infinity, 0],
    ["dint", 99, 4],
    ["lint", 0, 8],
    ["other", 5, 0],
  ])("%s with size %j takes %d bytes", (type, size, expected) => {
    expect(decoderFieldSize({ type, size: size as number })).toBe(expected);
  });

  it("matches the table for every fixed type", () => {
    for (const t of decoderFieldTypes.filter((t) => t.value !== "bytes")) {
      expect(decoderFieldSize({ type: t.value, size: 0 })).toBe(t.size);
    }
  });
});

describe("newDecoder", () => {
  it("starts with one dint field and a fresh id", () => {
    const a = newDecoder("A");
    const b = newDecoder("A");
    expect(a.id).toMatch(/^dec_[0-9a-z]+_[0-9a-z]{5}$/);
    expect(a.id).not.toBe(b.id);
    expect(a.fields).toEqual([{ name: "field1", type: "dint", size: 0 }]);
  });
});
