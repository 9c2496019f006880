import { describe, expect, it } from "vitest";
import type { ReactElement } from "react";
import { CipConsole } from "./CipConsole";
import { CustomDecodersDialog } from "./CustomDecodersDialog";
import { ImplicitIoDialog } from "./ImplicitIoDialog";
import { click, mount, type Mounted, useFakeNative } from "../testing/render";

// The stylesheet draws every select's chevron as a background image at the right:
// an inline `background` shorthand wipes it out, and an inline padding without
// room at the right lays the text over it.
useFakeNative(() => window.localStorage.clear());

const cases: Array<[string, () => ReactElement, (m: Mounted) => Promise<void>]> = [
  ["custom decoders", () => <CustomDecodersDialog onClose={() => {}} />, async (m) => {
    await click(m.byTestId("decoder-new"));
    await click(m.byTestId("field-add"));
  }],
  ["implicit I/O", () => <ImplicitIoDialog onClose={() => {}} onLog={() => {}} />, async () => {}],
  ["CIP console", () => <CipConsole onLog={() => {}} />, async () => {}],
];

describe("selects keep their chevron", () => {
  it.each(cases)("in the %s dialog", async (_name, render, open) => {
    const m = await mount(render());
    await open(m);
    const selects = [...m.host.querySelectorAll("select")];
    expect(selects.length).toBeGreaterThan(0);
    for (const select of selects) {
      const inline = select.getAttribute("style") ?? "";
      expect(inline, select.outerHTML).not.toMatch(/(^|;)\s*background:/);
      if (/(^|;)\s*padding:/.test(inline)) expect(select.style.paddingRight, select.outerHTML).toBe("28px");
    }
  });
});
