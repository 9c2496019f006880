import { describe, expect, it } from "vitest";
import { buildEdsIndex, edsAttributeName, parseEds, parseEdsNumber, readEdsSections, type EdsModel } from "./eds";
import { linkPathTarget } from "./edsEntries";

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
      // The [Params] entry, left without its ";" where the next section begins.
      { number: 2, name: "" },
      { number: 1, name: "Motor Speed", dataType: "0xC8", dataSize: 4, class: 79, instance: 1, attribute: 8, help: "Speed", units: "RPM" },
      { number: 7, name: "Limit", class: 15, instance: 1, attribute: 3 },
      { number: 8, name: "Ratio", instance: 1, attribute: 1 },
    ]);
    expect(model.assemblies).toEqual([{ number: 100, name: "Output", members: [1, 2, 16] }]);
    expect(model.enums).toEqual([{ number: 3, name: "Mode", pairs: [{ value: 0, label: "Off" }, { value: 1, label: "On" }] }]);
  });

  it("leaves absent fields out of the stored JSON", () => {
    expect(JSON.parse(JSON.stringify(model.params[2]))).toEqual({ number: 7, name: "Limit", class: 15, instance: 1, attribute: 3 });
    expect(Object.keys(model.params[3])).toEqual(["number", "name", "instance", "attribute"]);
  });
});

// A drive described in the published layout, written for these tests: entries
// over several lines, "$" comments, quoted texts holding ",", ";", "$" and
// "=", a text joined from two, keywords in any case, and entries the model
// does not read.
const PUBLISHED = [
  "$ Electronic Data Sheet written for these tests",
  "[File]",
  '        DescText = "Published layout drive";',
  '        CreateDate = 12-17-2026;        $ created',
  "[Device]",
  "        VendCode = 65535;",
  '        ProdName = "Test Drive";',
  "[Params]",
  "        Param1 =",
  "                0,                      $ reserved",
  '                6,"20 0F 24 01 30 01",  $ link path size, link path',
  "                0x0000,                 $ descriptor",
  "                0xC7,                   $ data type",
  "                2,                      $ data size",
  '                "Motor Speed",          $ name',
  '                "rpm",                  $ units',
  '                "Speed reference"',
  '                " in rpm",              $ help, in two texts',
  "                0,1800,1450,            $ min, max, default",
  "                ,,,,",
  "                ,,,,",
  "                0;",
  '        param2 = 0,6,"20 4F 24 01 30 08",0x0010,0xCA,4,"Power; total, $ = W","W","",0.0,1.0E4,0.0,,,,,,,,,2;',
  '        Param3 = 0,,"",0x0000,0xC1,1,"Enable","","Say \\"on\\"",0,1,0,,,,,,,,,0;',
  "        ParamClass = 1;",
  '        Enum3 = 0,"Off",1,"On";',
  "[Assembly]",
  '        Object_Name = "Assembly Object";',
  "        Assem100 =",
  '                "Output",               $ name',
  '                "20 04 24 64 30 03",    $ path',
  "                4,,,,",
  "                16,Param1,",
  "                8,,                     $ padding",
  "                8,Param3;",
  '        Assem101 = "Input","",2,0x0000,,,16,Param2;',
  '        ProxyAssem1 = "Proxy","",2,,,,16,Param1;',
].join("\r\n");

describe("parseEds in the published layout", () => {
  const published = parseEds(PUBLISHED, "drive-published.eds");

  it("gives the same model as the sectioned form", () => {
    expect(published).toEqual({
      fileName: "drive-published.eds",
      params: [
        { number: 1, name: "Motor Speed", dataType: "0xC7", dataSize: 2, class: 15, instance: 1, attribute: 1, help: "Speed reference in rpm", units: "rpm" },
        { number: 2, name: "Power; total, $ = W", dataType: "0xCA", dataSize: 4, class: 79, instance: 1, attribute: 8, units: "W" },
        { number: 3, name: "Enable", dataType: "0xC1", dataSize: 1, help: 'Say "on"' },
      ],
      assemblies: [
        { number: 100, name: "Output", members: [1, 3] },
        { number: 101, name: "Input", members: [2] },
      ],
      enums: [{ number: 3, name: "", pairs: [{ value: 0, label: "Off" }, { value: 1, label: "On" }] }],
    });
    const sectioned = parseEds("[Param1]\nName = Motor Speed\nDataType = 0xC7\nDataSize = 2\nClass = 0x0F\nInstance = 1\nAttribute = 1\nHelp = Speed reference in rpm\nUnits = rpm\n", "s.eds");
    expect(sectioned.params[0]).toEqual(published.params[0]);
  });

  it("indexes the parameters by their link paths", () => {
    const index = buildEdsIndex(published);
    expect([...index.attr.keys()]).toEqual(["15:1:1", "79:1:8"]);
    expect(edsAttributeName(index, 79, 1, 8)).toBe("Power; total, $ = W");
  });

  it("keeps an entry whose last line lacks its ; and reads nothing from other sections", () => {
    const m = parseEds('[Params]\nParam1 = 0,6,"20 01 24 01 30 07",0x0000,0xDA,9,"Name"\n[File]\nParam2 = 0,,,;\n', "x.eds");
    expect(m.params).toEqual([{ number: 1, name: "Name", dataType: "0xDA", dataSize: 9, class: 1, instance: 1, attribute: 7 }]);
  });
});

// Texts built to make a backtracking pattern try every split of a long run:
// at this length a reader slower than linear could not finish in the runner's time.
const RUN = 1_000_000;
const DIGITS = "7".repeat(RUN);
describe("hostile files are read in one pass", () => {
  it.each<[string, string, (m: EdsModel) => unknown, unknown]>([
    ["a data size of digits, then a letter", `[Param1]\nName = A\nDataSize = ${DIGITS}x\n`, (m) => m.params, [{ number: 1, name: "A" }]],
    ["an exponent of digits, then a letter", `[Param1]\nName = A\nClass = 1e${DIGITS}x\n`, (m) => m.params, [{ number: 1, name: "A" }]],
    ["a fraction of digits, then a letter", `[Param1]\nName = A\nInstance = 1.${DIGITS}x\n`, (m) => m.params, [{ number: 1, name: "A" }]],
    ["an enum key of digits, then a letter", `[Param1]\n[Enum1]\n${DIGITS}x = Odd\n1 = On\n`, (m) => m.enums[0].pairs, [{ value: 1, label: "On" }]],
    ["a member of digits, then a letter", `[Assembly1]\nMember = ${DIGITS}x, 5\n`, (m) => m.assemblies[0].members, [5]],
    ["a section name of digits, then a letter", `[Param${DIGITS}x]\nName = A\n[Param2]\nName = B\n`, (m) => m.params, [{ number: 2, name: "B" }]],
    ["a header that never closes", `[${"]".repeat(RUN)}x\n[Param1]\nName = B\n`, (m) => m.params, [{ number: 1, name: "B" }]],
    ["a published data size of digits, then a letter", `[Params]\nParam1 = 0,,,0x0000,0xC8,${DIGITS}x,"A";\n`, (m) => m.params, [{ number: 1, name: "A", dataType: "0xC8" }]],
    ["one entry over a great many lines", `[Params]\nParam1 = 0${",\n".repeat(RUN / 2)}"A";\n`, (m) => m.params.length, 1],
    ["a great many empty entries", `[Params]\n${";".repeat(RUN)}\n[Param1]\nName = B\n`, (m) => m.params.length, 1],
  ])("%s", (_, text, pick, expected) => {
    expect(pick(parseEds(text, "hostile.eds"))).toEqual(expected);
  });
});

describe("linkPathTarget", () => {
  it.each<[string, object]>([
    ["20 0F 24 01 30 01", { class: 15, instance: 1, attribute: 1 }],
    ["20 04 24 64", { class: 4, instance: 100 }],
    // 16-bit class and instance, 16-bit attribute, each after its pad byte.
    ["21 00 2C 01 25 00 00 01 31 00 08 00", { class: 300, instance: 256, attribute: 8 }],
    ["20 01 26 00 01 00 01 00 30 02", { class: 1, instance: 65537, attribute: 2 }],
    ["", {}],
    ["20 0F 24", {}],
    ["01 00 20 04 24 01 30 03", {}],
    ["20 0F 20 01", {}],
    ["20 0F 28 01", {}],
    ["20 0F [Param1]", {}],
    ["200F2401", {}],
  ])("%j names %j", (path, target) => {
    expect(linkPathTarget(path)).toEqual(target);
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
