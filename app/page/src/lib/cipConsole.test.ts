import { describe, expect, it } from "vitest";
import { describeBytes, parseHexBytes, readWholeNumber } from "./cipConsole";

describe("readWholeNumber", () => {
  // text, base, number (undefined: the field is invalid)
  it.each<[string, 10 | 16, number | undefined]>([
    ["1", 10, 1],
    [" 10 ", 10, 10],
    ["-1", 10, -1],
    ["12abc", 10, undefined],
    ["0x05", 10, undefined],
    ["1.5", 10, undefined],
    ["1e3", 10, undefined],
    ["", 10, undefined],
    ["4C", 16, 76],
    ["0x4c", 16, 76],
    ["0X4C", 16, 76],
    ["f5", 16, 245],
    ["0x", 16, undefined],
    ["4G", 16, undefined],
    ["0x0E zz", 16, undefined],
    ["  ", 16, undefined],
  ])("%j in base %d reads as %j", (text, base, n) => {
    expect(readWholeNumber(text, base)).toBe(n);
  });
});

describe("parseHexBytes", () => {
  it.each<[string, number[]]>([
    ["01 00", [1, 0]],
    ["0x0100", [1, 0]],
    ["1 2 3", [1, 2, 3]],
    ["  0x1 0XfF\t7  ", [1, 255, 7]],
    ["deadBEEF", [0xde, 0xad, 0xbe, 0xef]],
    ["", []],
  ])("%j gives %j", (text, bytes) => {
    expect(parseHexBytes(text)).toEqual({ bytes });
  });

  it.each<[string, string]>([
    ["123", '"123" has an odd number of hex digits'],
    ["01 0x100", '"0x100" has an odd number of hex digits'],
    ["01,00", '"01,00" is not hexadecimal'],
    ["0x", '"0x" is not hexadecimal'],
    ["zz", '"zz" is not hexadecimal'],
  ])("refuses %j", (text, error) => {
    expect(parseHexBytes(text)).toEqual({ error });
  });
});

describe("describeBytes", () => {
  it.each<[number[], string]>([
    [[0x2a], "BOOL/SINT (u8): 42  (0x2a)"],
    [[0xff, 0xff], "INT (i16): -1  UINT (u16): 65535"],
    [[1, 0, 0, 0], "DINT (i32): 1  REAL (f32): 0.0000"],
    [[0, 0, 0xc0, 0x3f], "DINT (i32): 1069547520  REAL (f32): 1.5000"],
    [[5, 0, 0, 0, 0x48, 0x65, 0x6c, 0x6c, 0x6f], 'STRING: "Hello"'],
    [[6, 0, 0, 0, 0x48, 0x65, 0x6c, 0x6c, 0x6f], "9 byte(s)"],
    [[2, 0, 0, 0, 0x48, 0x0a], "6 byte(s)"],
    [[0, 0, 0, 0, 0], "5 byte(s)"],
    [[1, 2, 3], "3 byte(s)"],
    [[8, 0x45, 0x4e, 0x49, 0x50, 0x2d, 0x53, 0x69, 0x6d], 'SHORT_STRING: "ENIP-Sim"'],
    [[2, 0x41, 0x42], 'SHORT_STRING: "AB"'],
    [[4, 0x41, 0x42, 0x43, 0x44, 0x45], "6 byte(s)"],
    [[5, 0x41, 0x42, 0x00, 0x44, 0x45], "6 byte(s)"],
    [[], "0 byte(s)"],
  ])("%j is described as %j", (bytes, text) => {
    expect(describeBytes(bytes)).toBe(text);
  });
});
