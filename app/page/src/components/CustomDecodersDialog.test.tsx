import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CustomDecodersDialog } from "./CustomDecodersDialog";
import { DECODERS_KEY, loadDecoders } from "../lib/decoderStore";
import type { DecoderDefinition } from "../lib/decoders";
import { click, mount, type, unmountAll } from "../testing/render";
import { quotaError } from "../testing/memoryStorage";

const stored = (list: DecoderDefinition[]) => localStorage.setItem(DECODERS_KEY, JSON.stringify(list));
const dec = (id: string, name: string): DecoderDefinition => ({ id, name, fields: [{ name: "a", type: "dint", size: 0 }] });

beforeEach(() => localStorage.clear());
afterEach(unmountAll);

const names = (t: Awaited<ReturnType<typeof mount>>) => t.allByTestId("decoder-item").map((b) => b.textContent);
const selectedName = (t: Awaited<ReturnType<typeof mount>>) => t.byTestId<HTMLInputElement>("decoder-name").value;

describe("CustomDecodersDialog", () => {
  it("names a new decoder by the count, selects it and stores every edit at once", async () => {
    stored([dec("d1", "Decoder 3"), dec("d2", "")]);
    const t = await mount(<CustomDecodersDialog onClose={() => {}} />);
    expect(names(t)).toEqual(["Decoder 3", "(unnamed)"]);
    expect(selectedName(t)).toBe("Decoder 3");

    await click(t.byTestId("decoder-new"));
    expect(names(t)).toEqual(["Decoder 3", "(unnamed)", "Decoder 3"]);
    expect(selectedName(t)).toBe("Decoder 3");
    expect(t.allByTestId("decoder-item")[2].getAttribute("aria-pressed")).toBe("true");

    await type(t.byTestId<HTMLInputElement>("decoder-name"), "Motor");
    await click(t.byTestId("field-add"));
    const types = t.allByTestId<HTMLSelectElement>("field-type");
    expect([...types[0].options].map((o) => o.textContent)).toEqual([
      "BOOL (1)", "SINT i8 (1)", "INT i16 (2)", "UINT u16 (2)", "DINT i32 (4)", "UDINT u32 (4)", "REAL f32 (4)", "LINT i64 (8)", "BYTES (n)",
    ]);
    const sizes = () => t.allByTestId<HTMLInputElement>("field-size");
    expect(sizes()[1].disabled).toBe(true);
    // a disabled size shows the type's own, never the 0 that stands for it
    expect(sizes()[1].value).toBe("4");
    await type(types[1], "sint");
    expect(sizes()[1].value).toBe("1");
    await type(types[1], "bytes");
    expect(sizes()[1].disabled).toBe(false);
    expect(sizes()[1].value).toBe("0");
    await type(sizes()[1], "6");
    await type(t.allByTestId<HTMLSelectElement>("field-type")[1], "real");
    expect(sizes()[1].value).toBe("4");

    const motor = loadDecoders()[2];
    expect(motor.name).toBe("Motor");
    // The size outlives a type change.
    expect(motor.fields).toEqual([
      { name: "field1", type: "dint", size: 0 },
      { name: "field2", type: "real", size: 6 },
    ]);

    await click(t.allByTestId("field-remove")[0]);
    expect(loadDecoders()[2].fields.map((f) => f.name)).toEqual(["field2"]);
  });

  it("selects the first remaining decoder after a delete and shows the empty text after the last", async () => {
    stored([dec("d1", "One"), dec("d2", "Two"), dec("d3", "Three")]);
    const t = await mount(<CustomDecodersDialog onClose={() => {}} />);
    await click(t.allByTestId("decoder-item")[1]);
    expect(selectedName(t)).toBe("Two");
    await click(t.byTestId("decoder-delete"));
    expect(names(t)).toEqual(["One", "Three"]);
    expect(selectedName(t)).toBe("One");
    await click(t.byTestId("decoder-delete"));
    await click(t.byTestId("decoder-delete"));
    expect(names(t)).toEqual([]);
    expect(t.byTestId("decoders-empty").textContent).toBe(
      'No decoders. Click "+ New Decoder" to define a CIP struct layout. Fields are decoded little-endian from the raw attribute bytes in the CIP Object Browser.',
    );
    expect(loadDecoders()).toEqual([]);
  });

  it("says Not saved and shows what is stored when the storage refuses a change", async () => {
    stored([dec("d1", "One")]);
    const t = await mount(<CustomDecodersDialog onClose={() => {}} />);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw quotaError();
    });
    await click(t.byTestId("decoder-new"));
    expect(t.byTestId("decoders-notice").textContent).toBe("Not saved: The quota has been exceeded.");
    expect(names(t)).toEqual(["One"]);
    await click(t.byTestId("decoder-delete"));
    expect(names(t)).toEqual(["One"]);
    vi.restoreAllMocks();
    await type(t.byTestId<HTMLInputElement>("decoder-name"), "Uno");
    expect(t.queryByTestId("decoders-notice")).toBeNull();
    expect(loadDecoders()[0].name).toBe("Uno");
  });

  it("tells about unreadable stored decoders and opens on the readable ones", async () => {
    localStorage.setItem(DECODERS_KEY, JSON.stringify([dec("d1", "One"), { id: "broken" }]));
    const t = await mount(<CustomDecodersDialog onClose={() => {}} />);
    expect(names(t)).toEqual(["One"]);
    expect(t.byTestId("decoders-notice").textContent).toBe(
      `Skipped 1 stored decoder(s) that could not be read; the stored text is kept under "${DECODERS_KEY}.backup"`,
    );
  });
});
