// The main window's object tools: the EDS button and dialog, the Objects view
// and the CIP Object browser.
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { MainWindow } from "../MainWindow";
import { DECODERS_KEY } from "../../lib/decoderStore";
import { EDS_KEY } from "../../lib/edsStore";
import type { FakeNative } from "../../testing/fakeNative";
import { click, mount, settle, useFakeNative, type Mounted } from "../../testing/render";

let native: FakeNative;

const logLines = (t: Mounted) => t.allByTestId("log-row").map((row) => `${row.children[1].textContent} ${row.children[2].textContent}`);
const EDS_TEXT = "[Param1]\nName = Motor Speed\nClass = 0x4F\nInstance = 1\nAttribute = 8\n";

useFakeNative((n) => (native = n), { width: 1280 });

beforeEach(() => {
  localStorage.clear();
  native.on("connect", () => null);
  native.on("browse_tags", () => []);
  native.on("cip_get_attribute", () => [0x00, 0x00, 0xc8, 0x43]);
  native.on("list_class_instances", () => []);
});

describe("main window object tools", () => {
  it("imports an EDS file, names the tree by it and removes it", async () => {
    const t = await mount(<MainWindow />);
    await click(t.byTestId("tool-eds"));
    const picker = t.byTestId<HTMLInputElement>("eds-file");
    await act(async () => {
      Object.defineProperty(picker, "files", { value: [new File([EDS_TEXT], "drive.eds")] });
      picker.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(t.byTestId("tool-eds").textContent).toBe("EDS ✓");
    expect(logLines(t)).toContain("── EDS imported: drive.eds (1 params)");
    expect(t.byTestId("eds-file-name").textContent).toBe("drive.eds");

    await click(t.byTestId("connect-button"));
    await settle();
    await click(t.byTestId("toggle-objects"));
    await click(t.byTestId("tree-class-79"));
    await settle();
    const row = t.byTestId("tree-attr-79-8");
    expect(row.querySelector('[data-testid="attr-label"]')!.textContent).toBe("Motor Speed (Power)");
    expect(row.querySelector('[data-testid="attr-value"]')!.textContent).toBe("400 W");
    expect(logLines(t)).toContain("RX Get 4f/1/8 → 4B");

    await click(t.byTestId("tool-cipObject"));
    expect(t.byTestId("browser-eds").textContent).toBe("EDS: 1 params");

    await click(t.byTestId("eds-remove"));
    expect(t.byTestId("tool-eds").textContent).toBe("EDS");
    expect(logLines(t)).toContain("── EDS removed");
    expect(localStorage.getItem(EDS_KEY)).toBeNull();
  });

  it("starts with the stored model and tells once about stored data it could not read", async () => {
    localStorage.setItem(EDS_KEY, JSON.stringify({ fileName: "kept.eds", params: [], assemblies: [{ number: 1, name: "", members: [] }], enums: [] }));
    localStorage.setItem(DECODERS_KEY, "{not json");
    const t = await mount(<MainWindow />);
    expect(t.byTestId("tool-eds").textContent).toBe("EDS ✓");
    expect(logLines(t).filter((l) => l.includes("could not be read"))).toEqual([
      `✗ Stored decoders could not be read; the stored text is kept under "${DECODERS_KEY}.backup"`,
    ]);
    t.unmount();
    const again = await mount(<MainWindow />);
    expect(logLines(again).filter((l) => l.includes("could not be read"))).toEqual([]);
  });
});
