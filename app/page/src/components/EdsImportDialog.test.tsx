import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EDS_MAX_BYTES, EdsImportDialog, NO_SECTIONS_TEXT } from "./EdsImportDialog";
import { EDS_KEY, loadEds } from "../lib/edsStore";
import { parseEds, type EdsModel } from "../lib/eds";
import { click, mount, settle, unmountAll } from "../testing/render";
import { quotaError } from "../testing/memoryStorage";

const SMALL = "[Param1]\nName = Motor Speed\nClass = 0x4F\nInstance = 1\nAttribute = 8\n[Assembly1]\nMember = 1\n[Enum1]\n0 = Off\n";
// The same drive in the published layout.
const PUBLISHED = `[File]
  DescText = "Drive";  $ a comment
[Params]
  Param1 =
    0,                        $ reserved
    6,"20 4F 24 01 30 08",    $ link path
    0x0000,0xCA,4,
    "Motor Speed","W","",
    0,10000,0;
  Enum1 = 0,"Off";
[Assembly]
  Assem1 = "Out","",4,0x0000,,,32,Param1;
`;

async function choose(input: HTMLInputElement, file: File) {
  await act(async () => {
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    input.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

function dialog(props: Partial<Parameters<typeof EdsImportDialog>[0]> = {}) {
  return <EdsImportDialog eds={null} onImport={() => {}} onClear={() => {}} onClose={() => {}} {...props} />;
}

beforeEach(() => localStorage.clear());
afterEach(unmountAll);

describe("EdsImportDialog", () => {
  it("imports and stores a file with parameters", async () => {
    const onImport = vi.fn();
    const t = await mount(dialog({ onImport }));
    const picker = t.byTestId<HTMLInputElement>("eds-file");
    expect(picker.accept).toBe(".eds,.txt");
    await choose(picker, new File([SMALL], "drive.eds"));
    const expected = parseEds(SMALL, "drive.eds");
    expect(onImport).toHaveBeenCalledWith(expected);
    expect(loadEds()).toEqual(expected);
    expect(t.queryByTestId("eds-error")).toBeNull();
  });

  // File text, error shown; nothing is imported or stored.
  it("imports a file in the published layout, which its text names beside the sectioned one", async () => {
    const onImport = vi.fn();
    const t = await mount(dialog({ onImport }));
    expect(t.byTestId("eds-intro").textContent).toContain(
      "Parses [Param], [Assembly] and [Enum] sections, and the published layout: ParamN and EnumN entries of [Params], AssemN entries of [Assembly].",
    );
    await choose(t.byTestId("eds-file"), new File([PUBLISHED], "published.eds"));
    expect(t.queryByTestId("eds-error")).toBeNull();
    const [[model]] = onImport.mock.calls as [[EdsModel]];
    expect(model.params).toEqual([{ number: 1, name: "Motor Speed", dataType: "0xCA", dataSize: 4, class: 79, instance: 1, attribute: 8, units: "W" }]);
    expect([model.assemblies.length, model.enums.length]).toEqual([1, 1]);
    expect(loadEds()).toEqual(model);
  });

  it.each([
    ["[Enum1]\n0 = Off\n", NO_SECTIONS_TEXT],
    ['[Params]\nEnum1 = 0,"Off";\n$ Param1 = 0,,,;\n', NO_SECTIONS_TEXT],
    ["plain text", NO_SECTIONS_TEXT],
  ])("refuses %j", async (text, error) => {
    const onImport = vi.fn();
    const t = await mount(dialog({ onImport }));
    await choose(t.byTestId("eds-file"), new File([text], "x.eds"));
    expect(t.byTestId("eds-error").textContent).toBe(error);
    expect(onImport).not.toHaveBeenCalled();
    expect(localStorage.getItem(EDS_KEY)).toBeNull();
  });

  it("lets the page draw and take input while it reads a long file", async () => {
    const onImport = vi.fn();
    const t = await mount(dialog({ onImport }));
    const picker = t.byTestId<HTMLInputElement>("eds-file");
    const text = Array.from({ length: 20_000 }, (_, i) => `[Param${i}]\nName = P${i}\nClass = 0x0F`).join("\n");
    const file = new File([text], "long.eds");
    // Read at once, so that a timer can only come in while the text is parsed.
    file.text = () => Promise.resolve(text);
    let during: { imported: boolean; busy: boolean } | undefined;
    await act(async () => {
      Object.defineProperty(picker, "files", { value: [file], configurable: true });
      picker.dispatchEvent(new Event("change", { bubbles: true }));
      setTimeout(() => (during = { imported: onImport.mock.calls.length > 0, busy: picker.disabled }), 0);
      await vi.waitFor(() => expect(onImport).toHaveBeenCalledOnce(), { timeout: 15_000 });
    });
    expect(during).toEqual({ imported: false, busy: true });
    expect(onImport).toHaveBeenCalledWith(parseEds(text, "long.eds"));
    expect((onImport.mock.calls[0] as [EdsModel])[0].params).toHaveLength(20_000);
    expect(picker.disabled).toBe(false);
  });

  it("refuses a file over the size limit before reading it", async () => {
    const t = await mount(dialog());
    const file = new File([SMALL], "huge.eds");
    Object.defineProperty(file, "size", { value: EDS_MAX_BYTES + 1 });
    const read = vi.spyOn(file, "text");
    await choose(t.byTestId("eds-file"), file);
    expect(t.byTestId("eds-error").textContent).toBe("File too large (4.1 MiB); an EDS file may be at most 4 MiB");
    expect(read).not.toHaveBeenCalled();
  });

  it("says when the file cannot be read or the model cannot be stored", async () => {
    const onImport = vi.fn();
    const t = await mount(dialog({ onImport }));
    const unreadable = new File([SMALL], "a.eds");
    unreadable.text = () => Promise.reject(new Error("gone"));
    await choose(t.byTestId("eds-file"), unreadable);
    expect(t.byTestId("eds-error").textContent).toBe("Failed to read file");
    expect(t.byTestId<HTMLInputElement>("eds-file").disabled).toBe(false);

    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw quotaError();
    });
    await choose(t.byTestId("eds-file"), new File([SMALL], "b.eds"));
    expect(t.byTestId("eds-error").textContent).toBe("Not saved: The quota has been exceeded.");
    expect(onImport).not.toHaveBeenCalled();
  });

  it("shows the loaded model and removes it", async () => {
    const model: EdsModel = parseEds(SMALL, "drive.eds");
    localStorage.setItem(EDS_KEY, JSON.stringify(model));
    const onClear = vi.fn();
    const t = await mount(dialog({ eds: model, onClear }));
    expect(t.queryByTestId("eds-file")).toBeNull();
    expect(t.byTestId("eds-file-name").textContent).toBe("drive.eds");
    expect(t.byTestId("eds-counts").textContent).toBe("1 params · 1 assemblies · 1 enums");

    const refuse = vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new Error("read-only");
    });
    await click(t.byTestId("eds-remove"));
    expect(t.byTestId("eds-error").textContent).toBe("Not removed: read-only");
    expect(onClear).not.toHaveBeenCalled();
    refuse.mockRestore();
    await click(t.byTestId("eds-remove"));
    expect(onClear).toHaveBeenCalledOnce();
    expect(loadEds()).toBeNull();
  });
});
