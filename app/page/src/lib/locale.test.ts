import { describe, expect, it } from "vitest";
import { FALLBACK_LOCALE, pageLocale, safeLocale } from "./locale";

describe("safeLocale", () => {
  it.each([
    ["C", FALLBACK_LOCALE],
    ["c", FALLBACK_LOCALE],
    ["C.UTF-8", FALLBACK_LOCALE],
    ["POSIX", FALLBACK_LOCALE],
    ["", FALLBACK_LOCALE],
    [undefined, FALLBACK_LOCALE],
    [null, FALLBACK_LOCALE],
    ["not a locale!", FALLBACK_LOCALE],
    ["en-US", "en-US"],
    ["de-DE", "de-DE"],
    ["de_DE.UTF-8", "de-DE"],
    ["fr_CA.UTF-8@euro", "fr-CA"],
    ["EN-gb", "en-GB"],
    ["ja", "ja"],
  ])("%j -> %j", (tag, expected) => {
    expect(safeLocale(tag)).toBe(expected);
  });

  it.each(["C", "C.UTF-8", "xx_YY!", "de_AT"])("gives Intl something it accepts for %j", (tag) => {
    const locale = safeLocale(tag);
    expect(() => new Intl.DateTimeFormat(locale).format(0)).not.toThrow();
    expect(() => new Intl.Collator(locale, { numeric: true }).compare("a2", "a10")).not.toThrow();
  });

  it("reads the web view's language", () => {
    const original = Object.getOwnPropertyDescriptor(Navigator.prototype, "language")!;
    try {
      Object.defineProperty(Navigator.prototype, "language", { configurable: true, get: () => "C" });
      expect(pageLocale()).toBe(FALLBACK_LOCALE);
      Object.defineProperty(Navigator.prototype, "language", { configurable: true, get: () => "nl-NL" });
      expect(pageLocale()).toBe("nl-NL");
    } finally {
      Object.defineProperty(Navigator.prototype, "language", original);
    }
  });
});
