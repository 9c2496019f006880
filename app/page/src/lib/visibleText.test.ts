import { describe, expect, it } from "vitest";
import { visibleText } from "./visibleText";

describe("visibleText", () => {
  it.each([
    ["A_RTL_\u202Egnp.exe", "A_RTL_\\u202Egnp.exe"],
    ["\u2066isolate\u2069", "\\u2066isolate\\u2069"],
    ["left\u200Emark\u200F", "left\\u200Emark\\u200F"],
    ["zero\u200Bwidth\uFEFF", "zero\\u200Bwidth\\uFEFF"],
    ["soft\u00ADhyphen", "soft\\u00ADhyphen"],
    ["bell\u0007 del\u007F", "bell\\u0007 del\\u007F"],
    ["two\nlines\tand tab", "two\\u000Alines\\u0009and tab"],
    ["Program:Main.Motor1.Status", "Program:Main.Motor1.Status"],
    ["מנוע Température 温度", "מנוע Température 温度"],
    ["", ""],
  ])("%j shows as %j", (text, shown) => {
    expect(visibleText(text)).toBe(shown);
  });

  it("keeps line feeds and tabs in texts shown on several lines", () => {
    expect(visibleText("a\nb\tc\u202E", true)).toBe("a\nb\tc\\u202E");
  });
});
