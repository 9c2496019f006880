import { afterEach, describe, expect, it, vi } from "vitest";
import { WriteValueDialog } from "./WriteValueDialog";
import { writeTypeOptions } from "../lib/values";
import { click, mount, submit, type, unmountAll } from "../testing/render";

afterEach(unmountAll);

function dialog(props: Partial<Parameters<typeof WriteValueDialog>[0]> = {}) {
  return (
    <WriteValueDialog
      address="Counter"
      currentValue="42"
      currentDataType="dint"
      types={writeTypeOptions}
      onSubmit={() => {}}
      onCancel={() => {}}
      {...props}
    />
  );
}

describe("WriteValueDialog", () => {
  it("opens on the current value and type with the address chip and the text field focused", async () => {
    const t = await mount(dialog());
    const form = t.host.querySelector("[role=dialog]")!;
    expect(form.getAttribute("aria-label")).toBe("Write value");
    expect(t.byTestId("write-address").textContent).toBe("Counter");
    expect(t.byTestId<HTMLSelectElement>("write-type").value).toBe("dint");
    expect([...t.byTestId<HTMLSelectElement>("write-type").options].map((o) => o.textContent)).toEqual([
      "BOOL",
      "SINT",
      "INT",
      "DINT",
      "REAL",
      "STRING",
    ]);
    const input = t.byTestId<HTMLInputElement>("write-value");
    expect(input.value).toBe("42");
    expect(input.placeholder).toBe("Current: 42");
    expect(document.activeElement).toBe(input);
  });

  it("falls back to an empty text, the first type and no chip", async () => {
    const t = await mount(dialog({ address: "", currentValue: undefined, currentDataType: undefined }));
    expect(t.queryByTestId("write-address")).toBeNull();
    expect(t.byTestId<HTMLSelectElement>("write-type").value).toBe("bool");
    expect(t.byTestId<HTMLButtonElement>("write-submit").disabled).toBe(false);
    await type(t.byTestId<HTMLSelectElement>("write-type"), "real");
    expect(t.byTestId<HTMLInputElement>("write-value").placeholder).toBe("Enter value");
    expect(t.byTestId<HTMLButtonElement>("write-submit").disabled).toBe(true);
  });

  it("submits the text untrimmed with the chosen type, by button and by Enter", async () => {
    const onSubmit = vi.fn();
    const t = await mount(dialog({ onSubmit }));
    await type(t.byTestId<HTMLInputElement>("write-value"), "  0x1F ");
    await click(t.byTestId("write-submit"));
    await type(t.byTestId<HTMLSelectElement>("write-type"), "string");
    await submit(t.byTestId<HTMLFormElement>("write-dialog"));
    expect(onSubmit.mock.calls).toEqual([
      ["  0x1F ", "dint"],
      ["  0x1F ", "string"],
    ]);
  });

  it("toggles bool values with the two buttons without submitting", async () => {
    const onSubmit = vi.fn();
    const t = await mount(dialog({ currentValue: "true", currentDataType: "bool", onSubmit }));
    const [no, yes] = [t.byTestId("write-bool-false"), t.byTestId("write-bool-true")];
    expect([no.textContent, yes.textContent]).toEqual(["False", "True"]);
    expect(yes.getAttribute("aria-pressed")).toBe("true");
    await click(no);
    expect(no.getAttribute("aria-pressed")).toBe("true");
    expect(onSubmit).not.toHaveBeenCalled();
    await click(t.byTestId("write-submit"));
    expect(onSubmit).toHaveBeenCalledWith("false", "bool");
  });

  it("keeps typed text when switching to bool: no button lit, Write enabled", async () => {
    const onSubmit = vi.fn();
    const t = await mount(dialog({ onSubmit }));
    await type(t.byTestId<HTMLSelectElement>("write-type"), "bool");
    expect(t.byTestId("write-bool-false").getAttribute("aria-pressed")).toBe("false");
    expect(t.byTestId("write-bool-true").getAttribute("aria-pressed")).toBe("false");
    await click(t.byTestId("write-submit"));
    expect(onSubmit).toHaveBeenCalledWith("42", "bool");
  });

  it("disables Write for an empty text except for bool", async () => {
    const onSubmit = vi.fn();
    const t = await mount(dialog({ onSubmit }));
    await type(t.byTestId<HTMLInputElement>("write-value"), "");
    expect(t.byTestId<HTMLButtonElement>("write-submit").disabled).toBe(true);
    await submit(t.byTestId<HTMLFormElement>("write-dialog"));
    expect(onSubmit).not.toHaveBeenCalled();
    await type(t.byTestId<HTMLSelectElement>("write-type"), "bool");
    expect(t.byTestId<HTMLButtonElement>("write-submit").disabled).toBe(false);
  });

  it("cancels on the overlay and the Cancel button, never on clicks inside", async () => {
    const onCancel = vi.fn();
    const t = await mount(dialog({ onCancel }));
    await click(t.byTestId("write-value"));
    expect(onCancel).not.toHaveBeenCalled();
    await click(t.byTestId("write-dialog-overlay"));
    await click(t.byTestId("write-cancel"));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
