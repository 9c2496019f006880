import { describe, expect, it } from "vitest";
import { buildEdsIndex, edsAttributeName, parseEds, parseEdsNumber, readEdsSections, type EdsModel } from "./eds";

// A small description of a made-up drive: odd spacing, CRLF line ends, comments,
// a section met twice, a key given twice, and sections the model does not read.
const DRIVE = [
  "; written for these tests",
  "Stray = before any header",
  "[File]",
  "   DescText = \"Test drive\"   ",
  "",
  "[ Param1 ]",
  '\tName = "Motor Speed" ; the speed reference',
  "  DataType=0xC8",
  "DataSize = 4",
  "Class = 0x4F",
  "Instance = 1",
  "Attribute = 8",
  'Help = "Speed # in rpm"',
  "Units = rpm",
  "[param7]",
  "name = Limit",
  "class = 15.0",
  "instance = 1",
  "attribute = 3",
  "datasize = many",
  "[Params]",
  "Param2 = 0,,,,",
  "[Param7a]",
  "Name = ignored",
  "[Param8]",
  "Name = Ratio",
  "class = abc",
  "instance = 1",
  "attribute = 1",
  "[Assembly100]",
  "Name = Output",
  "Member = 1, 2, x, 0x10",
  "[Enum3]",
  "0 = Off",
  "Name = Mode",
  "1 = On",
  "[Param1]",
  "Units = RPM",
  "[broken",
  "no equals sign here",
  "# a comment",
  "[Assembly101]",
].join("\r\n");

describe("readEdsSections", () => {
  it("reads sections in first-seen order with lower-cased keys", () => {
    const sections = readEdsSections(DRIVE);
    expect([...sections.keys()]).toEqual(["DEFAULT", "File", "Param1", "param7", "Params", "Param7a", "Param8", "Assembly100", "Enum3"]);
    expect([...sections.get("Param1")!]).toEqual([
      ["name", "Motor Speed"],
      ["datatype", "0xC8"],
      ["datasize", "4"],
      ["class", "0x4F"],
      ["instance", "1"],
      ["attribute", "8"],
      ["help", "Speed"],
      // Met again: replaced in its first place.
      ["units", "RPM"],
    ]);
    expect(sections.get("File")!.get("desctext")).toBe("Test drive");
    // "[broken" is no header: the lines after it stay in Param1... and Assembly101 has no keys.
    expect(sections.has("Assembly101")).toBe(false);
  });
});

describe("parseEdsNumber", () => {
  it.each<[string | undefined, number | undefined]>([
    [undefined, undefined],
    ["", undefined],
    ["  ", undefined],
    ["0x0F", 15],
    ["0XfFzz", 255],
    ["0x", undefined],
    ["15.0", 15],
    [" -2.5e1 ", -25],
    [".5", 0.5],
    ["1e999", undefined],
    ["abc", undefined],
    ["12abc", undefined],
    ["Infinity", undefined],
    ["0b11", undefined],
  ])("%j reads as %j", (text, expected) => {
    expect(parseEdsNumber(text)).toBe(expected);
  });
});

describe("parseEds", () => {
  const model = parseEds(DRIVE, "drive.eds");

  it("takes Param, Assembly and Enum sections with their numbers", () => {
    expect(model.fileName).toBe("drive.eds");
    expect(model.params).toEqual([
      { number: 1, name: "Motor Speed", dataType: "0xC8", dataSize: 4, class: 79, instance: 1, attribute: 8, help: "Speed", units: "RPM" },
      { number: 7, name: "Limit", class: 15, instance: 1, attribute: 3 },
      { number: 8, name: "Ratio", instance: 1, attribute: 1 },
    ]);
    expect(model.assemblies).toEqual([{ number: 100, name: "Output", members: [1, 2, 16] }]);
    expect(model.enums).toEqual([{ number: 3, name: "Mode", pairs: [{ value: 0, label: "Off" }, { value: 1, label: "On" }] }]);
  });

  it("leaves absent fields out of the stored JSON", () => {
    expect(JSON.parse(JSON.stringify(model.params[1]))).toEqual({ number: 7, name: "Limit", class: 15, instance: 1, attribute: 3 });
    expect(Object.keys(model.params[2])).toEqual(["number", "name", "instance", "attribute"]);
  });

  it("gives nothing for a file whose parameters are entries of one section", () => {
    const m = parseEds("[Params]\nParam1 = 0,6,\"20 01\",0x0000,0xC7,2,\"Speed\",\"rpm\"\nParam2 = 0,,,", "real.eds");
    expect(m).toEqual({ fileName: "real.eds", params: [], assemblies: [], enums: [] });
  });
});

describe("EDS index", () => {
  const model: EdsModel = {
    fileName: "x.eds",
    params: [
      { number: 1, name: "First", class: 79, instance: 1, attribute: 8 },
      { number: 2, name: "Motor Speed", class: 79, instance: 1, attribute: 8 },
      { number: 3, name: "", class: 1, instance: 1, attribute: 7 },
      { number: 4, name: "No attribute", class: 1, instance: 1 },
    ],
    assemblies: [],
    enums: [],
  };
  const index = buildEdsIndex(model);

  it.each<[number, number, number, string | undefined]>([
    [79, 1, 8, "Motor Speed"],
    [1, 1, 7, undefined],
    [1, 1, 1, undefined],
    [79, 2, 8, undefined],
  ])("names %d:%d:%d as %j", (c, i, a, name) => {
    expect(edsAttributeName(index, c, i, a)).toBe(name);
  });

  it("holds every parameter and nothing without a model", () => {
    expect([...index.attr.keys()]).toEqual(["79:1:8", "1:1:7"]);
    expect(index.params).toHaveLength(4);
    expect(buildEdsIndex(null)).toEqual({ attr: new Map(), params: [] });
  });
});
