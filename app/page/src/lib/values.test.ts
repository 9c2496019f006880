import { describe, expect, it } from "vitest";
import {
  buildCipValue,
  editorTypeFor,
  formatCipValue,
  numericValueOf,
  readNumber,
  valueTypeOf,
  writeTypeOptions,
  writeValueProblem,
} from "./values";
import { fileTimeStamp, hexBytes } from "./format";
import type { CipValue } from "./types";

describe("readNumber", () => {
  it.each([
    ["", 0],
    ["   ", 0],
    [" 42 ", 42],
    ["-1.5e3", -1500],
    ["+.5", 0.5],
    ["7.", 7],
    ["0x1F", 31],
    ["0XfF", 255],
    ["0o17", 15],
    ["0B101", 5],
    ["Infinity", Infinity],
    ["-Infinity", -Infinity],
    ["1,5", NaN],
    ["12a", NaN],
    ["-0x10", NaN],
    ["0x", NaN],
    ["infinity", NaN],
    ["1e", NaN],
    [".", NaN],
  ])("%j reads as %d", (text, expected) => {
    expect(readNumber(text)).toBe(expected);
  });
});

describe("formatCipValue", () => {
  it.each<[CipValue | null | undefined, boolean, string]>([
    [undefined, false, "—"],
    [null, true, "—"],
    [{ Bool: true }, false, "On"],
    [{ Bool: false }, false, "Off"],
    [{ Bool: true }, true, "On"],
    [{ String: "<b>x</b>" }, false, "<b>x</b>"],
    [{ Real: 2.0 }, false, "2"],
    [{ Real: 0.30000000000000004 }, false, "0.3"],
    [{ Real: 1.23456 }, false, "1.2346"],
    [{ Real: 1.5 }, false, "1.5"],
    [{ Real: 0.00001 }, false, "0"],
    [{ Real: -2.5 }, true, "-2.5"],
    [{ Real: 1e21 }, false, "1e+21"],
    [{ Real: 123456789 }, false, "123456789"],
    [{ Real: null }, false, "—"],
    [{ Real: Infinity }, false, "—"],
    [{ Dint: -2 }, false, "-2"],
    [{ Dint: -2 }, true, "0xFFFFFFFE"],
    [{ Dint: -1 }, true, "0xFFFFFFFF"],
    [{ Dint: 0 }, true, "0x0"],
    [{ Dint: 2147483647 }, true, "0x7FFFFFFF"],
    [{ Int: -1 }, true, "0xFFFF"],
    [{ Int: 4660 }, true, "0x1234"],
    [{ Sint: -1 }, true, "0xFF"],
    [{ Sint: -128 }, true, "0x80"],
    [{ Sint: 10 }, true, "0xA"],
    [{ Sint: 10 }, false, "10"],
    [{ Bytes: [1, 171] }, false, "01 ab"],
    [{ Bytes: [1, 171] }, true, "01 ab"],
    [{ Bytes: [] }, false, ""],
  ])("%j hex=%s gives %j", (value, hex, text) => {
    expect(formatCipValue(value, hex)).toBe(text);
  });
});

describe("numericValueOf", () => {
  it.each<[CipValue | undefined, number]>([
    [{ Real: 1.25 }, 1.25],
    [{ Real: null }, 0],
    [{ Dint: -7 }, -7],
    [{ Int: 300 }, 300],
    [{ Sint: -3 }, -3],
    [{ Bool: true }, 1],
    [{ Bool: false }, 0],
    [{ String: "5" }, NaN],
    [{ Bytes: [1] }, NaN],
    [undefined, NaN],
  ])("%j gives %d", (value, n) => {
    expect(numericValueOf(value)).toBe(n);
  });
});

describe("valueTypeOf and editorTypeFor", () => {
  it.each<[unknown, string]>([
    [{ Bool: false }, "bool"],
    [{ Sint: 1 }, "sint"],
    [{ Int: 1 }, "int"],
    [{ Dint: 1 }, "dint"],
    [{ Real: null }, "real"],
    [{ String: "" }, "string"],
    [{ Bytes: [] }, "bytes"],
    [{ Other: 1 }, "—"],
    [null, "—"],
    ["Dint", "—"],
  ])("valueTypeOf(%j) is %s", (value, type) => {
    expect(valueTypeOf(value)).toBe(type);
  });

  it.each([
    ["bool", "bool"],
    ["SINT", "sint"],
    ["int", "int"],
    ["dint", "dint"],
    ["REAL", "real"],
    ["string", "string"],
    ["LREAL", "real"],
    ["lint", "dint"],
    ["USINT", "sint"],
    ["DWORD", "dint"],
    ["bytes", "dint"],
    ["—", "dint"],
    ["", "dint"],
  ])("editorTypeFor(%j) is %s", (name, type) => {
    expect(editorTypeFor(name)).toBe(type);
  });

  it("offers the six write types in order", () => {
    expect(writeTypeOptions.map((o) => `${o.value}:${o.label}`)).toEqual([
      "bool:BOOL",
      "sint:SINT",
      "int:INT",
      "dint:DINT",
      "real:REAL",
      "string:STRING",
    ]);
  });
});

describe("buildCipValue", () => {
  // The JSON text is what reaches the native side, so non-finite numbers show as null.
  it.each([
    ["dint", " 0x1F ", "dint", '{"Dint":31}'],
    ["DINT", "2.5", "dint", '{"Dint":3}'],
    ["int", "-2.5", "int", '{"Int":-2}'],
    ["sint", "300", "sint", '{"Sint":300}'],
    ["sint", "", "sint", '{"Sint":0}'],
    ["bool", "true", "bool", '{"Bool":true}'],
    ["bool", "1", "bool", '{"Bool":true}'],
    ["bool", "True", "bool", '{"Bool":false}'],
    ["bool", " true", "bool", '{"Bool":false}'],
    ["real", "1.5e3", "real", '{"Real":1500}'],
    ["real", "1,5", "real", '{"Real":null}'],
    ["real", "-Infinity", "real", '{"Real":null}'],
    ["dint", "abc", "dint", '{"Dint":null}'],
    ["string", "  padded  ", "string", '{"String":"  padded  "}'],
    ["dword", "7", "dint", '{"Dint":7}'],
    // What the HEX view shows of a negative value writes that value back.
    ["dint", "0xFFFFFFFF", "dint", '{"Dint":-1}'],
    ["dint", "0x80000000", "dint", '{"Dint":-2147483648}'],
    ["dint", "0x7FFFFFFF", "dint", '{"Dint":2147483647}'],
    ["int", "0xFFFF", "int", '{"Int":-1}'],
    ["int", "0x8000", "int", '{"Int":-32768}'],
    ["sint", "0xFF", "sint", '{"Sint":-1}'],
    ["sint", "0x80", "sint", '{"Sint":-128}'],
    ["sint", "0xA", "sint", '{"Sint":10}'],
    ["sint", "0b11111110", "sint", '{"Sint":-2}'],
    ["lint", "0xFFFFFFFE", "dint", '{"Dint":-2}'],
  ])("%s %j gives %s %s", (type, text, dataType, json) => {
    const built = buildCipValue(type, text);
    expect(built.dataType).toBe(dataType);
    expect(JSON.stringify(built.value)).toBe(json);
  });
});

describe("writeValueProblem", () => {
  it.each([
    ["sint", "127", null],
    ["sint", "-128", null],
    ["sint", "128", "Out of range for SINT (-128 to 127)"],
    ["sint", "-129", "Out of range for SINT (-128 to 127)"],
    ["sint", "200", "Out of range for SINT (-128 to 127)"],
    ["sint", "127.4", null],
    ["sint", "127.5", "Out of range for SINT (-128 to 127)"],
    ["sint", "0xFF", null],
    ["sint", "0x100", "Too wide for SINT (at most 0xFF)"],
    ["int", "32767", null],
    ["int", "-32769", "Out of range for INT (-32768 to 32767)"],
    ["int", "0x10000", "Too wide for INT (at most 0xFFFF)"],
    ["dint", "2147483647", null],
    ["dint", "4294967295", "Out of range for DINT (-2147483648 to 2147483647)"],
    ["dint", "0xFFFFFFFF", null],
    ["dint", "0x100000000", "Too wide for DINT (at most 0xFFFFFFFF)"],
    ["dint", "12abc", "Not a number"],
    ["dint", "Infinity", "Out of range for DINT (-2147483648 to 2147483647)"],
    ["dword", "1e10", "Out of range for DINT (-2147483648 to 2147483647)"],
    ["real", "3.4e38", null],
    ["real", "1e39", "Out of range for REAL (-3.4028235e+38 to 3.4028235e+38)"],
    ["real", "-Infinity", "Out of range for REAL (-3.4028235e+38 to 3.4028235e+38)"],
    ["real", "1,5", "Not a number"],
    ["bool", "anything", null],
    ["string", "", null],
    ["string", "x".repeat(82), null],
    ["string", "a" + "ä".repeat(40) + "b", null],
    ["string", "x".repeat(83), "Too long for STRING (83 bytes, at most 82)"],
    ["string", "x".repeat(90), "Too long for STRING (90 bytes, at most 82)"],
    // 51 characters, 101 bytes: the limit counts bytes, not characters.
    ["string", "a" + "ä".repeat(50), "Too long for STRING (101 bytes, at most 82)"],
  ])("%s %j: %s", (type, text, problem) => {
    expect(writeValueProblem(type, text)).toBe(problem);
  });

  it("accepts every value the HEX view shows", () => {
    for (const [value, type] of [
      [{ Dint: -1 }, "dint"],
      [{ Dint: -2147483648 }, "dint"],
      [{ Int: -32768 }, "int"],
      [{ Sint: -128 }, "sint"],
      [{ Sint: 127 }, "sint"],
    ] as Array<[CipValue, string]>) {
      const shown = formatCipValue(value, true);
      expect(writeValueProblem(type, shown)).toBeNull();
      expect(buildCipValue(type, shown).value).toEqual(value);
    }
  });
});

describe("shared text forms", () => {
  it("writes bytes as lower-case pairs", () => {
    expect(hexBytes([0x00, 0x1a, 0xff])).toBe("00 1a ff");
    expect(hexBytes([])).toBe("");
  });

  it("stamps file names in UTC to the second", () => {
    expect(fileTimeStamp(Date.UTC(2026, 11, 14, 16, 45, 3, 999))).toBe("2026-12-14T16-45-03");
  });
});
