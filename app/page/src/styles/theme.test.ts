// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { chartColors } from "../lib/trend";
import { BANNER } from "../components/styles";

// Read from disk: the test runner hands CSS imports over empty.
const theme = readFileSync(new URL("./theme.css", import.meta.url), "utf8");
const base = readFileSync(new URL("./base.css", import.meta.url), "utf8");

const DARK: Record<string, string> = {
  "--bg": "#09090b",
  "--card": "#111113",
  "--border": "#27272a",
  "--border-light": "#3f3f46",
  "--text": "#e4e4e7",
  "--text-dim": "#a1a1aa",
  "--text-muted": "#8a8a93",
  "--accent": "#22c55e",
  "--accent-hover": "#16a34a",
  "--danger": "#ef4444",
  "--danger-hover": "#f87171",
  "--success": "#22c55e",
  "--warn": "#f59e0b",
  "--shadow": "0 1px 3px #0006",
  "--input-bg": "#09090b",
  "--hover-overlay": "#ffffff0a",
  "--on-accent": "#09090b",
  "--radius": "6px",
};

const LIGHT: Record<string, string> = {
  "--bg": "#fff",
  "--card": "#f9fafb",
  "--border": "#e5e7eb",
  "--border-light": "#d1d5db",
  "--text": "#111827",
  "--text-dim": "#4b5563",
  "--text-muted": "#5f6673",
  "--accent": "#137636",
  "--accent-hover": "#166534",
  "--danger": "#c81e1e",
  "--danger-hover": "#ef4444",
  "--success": "#137636",
  "--warn": "#d97706",
  "--shadow": "0 1px 3px #0000001a",
  "--input-bg": "#fff",
  "--hover-overlay": "#0000000a",
  "--on-accent": "#fff",
};

const css = theme.replace(/\/\*[\s\S]*?\*\//g, "");

// The declarations of the first rule whose selector is exactly `selector`, and where it starts.
function rule(selector: string, from = 0): { at: number; decls: Record<string, string> } {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const re = new RegExp(`(^|[}{\\s])${escaped}\\s*\\{([^}]*)\\}`, "g");
  re.lastIndex = from;
  const m = re.exec(css);
  if (!m) throw new Error(`no rule ${selector}`);
  const decls: Record<string, string> = {};
  for (const d of m[2].split(";")) {
    const i = d.indexOf(":");
    if (i > 0) decls[d.slice(0, i).trim()] = d.slice(i + 1).trim();
  }
  return { at: m.index, decls };
}

// Each set as a variable resolves under it: light-dark(light, dark) gives its part.
function resolved(decls: Record<string, string>, scheme: "light" | "dark"): Record<string, string> {
  const pick = (v: string) => v.replace(/light-dark\(([^,()]+),\s*([^,()]+)\)/g, (_, l: string, d: string) => (scheme === "light" ? l : d).trim());
  return Object.fromEntries(Object.entries(decls).map(([k, v]) => [k, pick(v)]));
}

const palette = rule(":root,\n[data-theme]");
const SETS = { dark: resolved(palette.decls, "dark"), light: resolved(palette.decls, "light") };

describe("theme variables", () => {
  const media = css.indexOf("@media (prefers-color-scheme: light)");

  it("both sets of eighteen stand once, on the root, before the rules that choose between them", () => {
    expect(Object.keys(DARK)).toHaveLength(18);
    expect(SETS.dark).toEqual(DARK);
    expect(SETS.light).toEqual({ ...LIGHT, "--radius": "6px" });
    expect(palette.at).toBeLessThan(media);
    // Nothing else sets a theme variable: a mend of one colour is made once.
    for (const name of Object.keys(DARK)) expect(css.match(new RegExp(`${name}:`, "g")), name).toHaveLength(1);
  });

  it("the scheme in force chooses the set: dark by default, light by preference unless forced dark, data-theme last", () => {
    // Spin buttons and the file chooser are drawn by the web view in the same scheme.
    const schemes = [...css.matchAll(/([^{}]+)\{\s*color-scheme:\s*(\w+);\s*\}/g)].map((m) => [m[1].trim(), m[2]]);
    expect(schemes).toEqual([
      [':root,\n[data-theme="dark"]', "dark"],
      [':root:not([data-theme="dark"])', "light"],
      ['[data-theme="light"]', "light"],
    ]);
    // The preference's scheme holds only under the preference, and data-theme light comes after it.
    expect(css).toMatch(/@media \(prefers-color-scheme: light\) \{\s*:root:not\(\[data-theme="dark"\]\) \{\s*color-scheme: light;/);
    expect(rule('[data-theme="light"]').at).toBeGreaterThan(media);
  });

  it("stands outside the cascade layers, which hold only the reset", () => {
    expect(css).not.toContain("@layer");
    expect(base).toMatch(/^@layer reset, utilities;/m);
  });
});

// WCAG contrast of two colours; #rgb, #rrggbb, and #rrggbbaa laid over `under`.
function rgb(colour: string, under = "#000"): [number, number, number] {
  let h = colour.slice(1);
  if (h.length === 3) h = [...h].map((c) => c + c).join("");
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  const alpha = h.length === 8 ? parseInt(h.slice(6), 16) / 255 : 1;
  if (alpha === 1) return [r, g, b];
  const base = rgb(under);
  return [r, g, b].map((c, i) => c * alpha + base[i] * (1 - alpha)) as [number, number, number];
}
function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function contrast(a: [number, number, number], b: [number, number, number]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe("contrast of the texts", () => {
  // The sets as the stylesheet gives them, not as this file expects them.
  const sets = SETS;
  // Every text is small (9 to 13 px, bold or not): 4.5:1 against whatever it sits on.
  const TEXTS = ["--text", "--text-dim", "--text-muted", "--accent", "--success", "--danger"];
  const GROUNDS = ["--bg", "--card", "--input-bg"];

  it.each(Object.entries(sets))("%s: every text colour on every ground, plain or hovered, reaches 4.5:1", (_, set) => {
    const grounds = GROUNDS.flatMap((g) => [
      [g, rgb(set[g])],
      [`${g} hovered`, rgb(set["--hover-overlay"], set[g])],
    ]) as Array<[string, [number, number, number]]>;
    const low = TEXTS.flatMap((text) =>
      grounds.map(([name, ground]) => [text, name, Number(contrast(rgb(set[text]), ground).toFixed(2))] as const),
    ).filter(([, , ratio]) => ratio < 4.5);
    expect(low).toEqual([]);
  });

  it.each(Object.entries(sets))("%s: text on a filled accent, success or danger button reaches 4.5:1", (_, set) => {
    for (const fill of ["--accent", "--success", "--danger"]) {
      expect(contrast(rgb(set["--on-accent"]), rgb(set[fill])), fill).toBeGreaterThanOrEqual(4.5);
    }
    // the trend's axis texts, drawn by the chart widget on the card
    const theme = set["--bg"] === "#fff" ? "light" : "dark";
    expect(contrast(rgb(chartColors(theme).text), rgb(set["--card"]))).toBeGreaterThanOrEqual(4.5);
    // the update banner's own dark ground, its failure text and its own light texts (Later, the busy button)
    expect(contrast(rgb(set["--danger-hover"]), rgb(BANNER.ground))).toBeGreaterThanOrEqual(4.5);
    for (const text of [BANNER.text, BANNER.muted]) expect(contrast(rgb(text), rgb(BANNER.ground)), text).toBeGreaterThanOrEqual(4.5);
  });
});

describe("base rules", () => {
  it.each([
    [".mono", { "letter-spacing": "-0.02em", "font-size": "12px", "font-family": '"SF Mono", "JetBrains Mono", Menlo, monospace' }],
    [
      "html,\nbody,\n#root",
      {
        "font-size": "13px",
        background: "var(--bg)",
        color: "var(--text)",
        "font-family": '-apple-system, BlinkMacSystemFont, "SF Pro Text", Inter, system-ui, sans-serif',
      },
    ],
    ["input:focus,\nselect:focus", { "border-color": "var(--border-light)", "box-shadow": "0 0 0 2px #22c55e1f" }],
    [":focus-visible", { outline: "2px solid var(--accent)", "outline-offset": "2px" }],
    // table cells and device texts take their cut from these classes, not from inline styles
    [".data-cell", { padding: "6px 12px", "white-space": "nowrap", overflow: "hidden" }],
    [".device-text", { display: "block", overflow: "hidden", "text-overflow": "ellipsis", "white-space": "nowrap", "min-width": "0" }],
  ])("%s", (selector, expected) => {
    expect(rule(selector).decls).toMatchObject(expected);
  });

  it("switches to the compact rules at 767px and below", () => {
    const media = css.indexOf("@media (max-width: 767px)");
    expect(media).toBeGreaterThan(-1);
    expect(rule("html,\n  body,\n  #root", media).decls).toMatchObject({ "font-size": "14px", "user-select": "none" });
    // Inline styles outrank a plain rule: the narrow-window sizes must be important to apply.
    expect(rule("input,\n  select,\n  button", media).decls).toMatchObject({ "min-height": "36px !important", "font-size": "14px !important" });
    expect(rule("input,\n  select", media).decls).toMatchObject({ padding: "8px 12px !important" });
    // ...but a select keeps its room for the chevron.
    expect(css.slice(media)).toMatch(/\n {2}select \{\s*padding-right: 28px !important;\s*\}/);
    // That padding and the spin buttons leave a 70 px number field no room for its digits.
    expect(rule('input[type="number"]', media).decls).toEqual({ "min-width": "calc(5ch + 48px)" });
  });
});
