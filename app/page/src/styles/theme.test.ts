// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";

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
  "--text-muted": "#71717a",
  "--accent": "#22c55e",
  "--accent-hover": "#16a34a",
  "--danger": "#ef4444",
  "--danger-hover": "#f87171",
  "--success": "#22c55e",
  "--warn": "#f59e0b",
  "--shadow": "0 1px 3px #0006",
  "--input-bg": "#09090b",
  "--hover-overlay": "#ffffff0a",
  "--radius": "6px",
};

const LIGHT: Record<string, string> = {
  "--bg": "#fff",
  "--card": "#f9fafb",
  "--border": "#e5e7eb",
  "--border-light": "#d1d5db",
  "--text": "#111827",
  "--text-dim": "#4b5563",
  "--text-muted": "#6b7280",
  "--accent": "#16a34a",
  "--accent-hover": "#15803d",
  "--danger": "#dc2626",
  "--danger-hover": "#ef4444",
  "--success": "#16a34a",
  "--warn": "#d97706",
  "--shadow": "0 1px 3px #0000001a",
  "--input-bg": "#fff",
  "--hover-overlay": "#0000000a",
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

describe("theme variables", () => {
  const media = css.indexOf("@media (prefers-color-scheme: light)");

  it("the dark set of seventeen stands on the root by default and on data-theme dark", () => {
    expect(Object.keys(DARK)).toHaveLength(17);
    const dark = rule(':root,\n[data-theme="dark"]');
    expect(dark.decls).toEqual(DARK);
    expect(dark.at).toBeLessThan(media);
  });

  it("a light preference gives the root the light set unless it carries data-theme dark", () => {
    expect(media).toBeGreaterThan(-1);
    const light = rule(':root:not([data-theme="dark"])', media);
    expect(light.at).toBeGreaterThan(media);
    expect(light.decls).toEqual(LIGHT);
  });

  it("data-theme light forces the light set and comes after the rules it ties with", () => {
    const forced = rule('[data-theme="light"]');
    expect(forced.decls).toEqual(LIGHT);
    expect(forced.at).toBeGreaterThan(media);
    // Nothing else sets a theme variable.
    expect(css.match(/--bg:/g)).toHaveLength(3);
  });

  it("gives native control parts the scheme of the set in force, in the same order", () => {
    // Spin buttons and the file chooser are drawn by the web view: light ones on the dark set are glaring.
    const schemes = [...css.matchAll(/([^{}]+)\{\s*color-scheme:\s*(\w+);\s*\}/g)].map((m) => [m[1].trim(), m[2]]);
    expect(schemes).toEqual([
      [':root,\n[data-theme="dark"]', "dark"],
      [':root:not([data-theme="dark"])', "light"],
      ['[data-theme="light"]', "light"],
    ]);
    // The preference's scheme holds only under the preference.
    expect(css).toMatch(/@media \(prefers-color-scheme: light\) \{\s*:root:not\(\[data-theme="dark"\]\) \{\s*color-scheme: light;/);
  });

  it("stands outside the cascade layers, which hold only the reset", () => {
    expect(css).not.toContain("@layer");
    expect(base).toMatch(/^@layer reset, utilities;/m);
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
