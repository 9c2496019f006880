import { describe, expect, it } from "vitest";
import { EDS_KEY, loadEds, readEds, removeEds, saveEds } from "./edsStore";
import type { EdsModel } from "./eds";
import { MemoryStorage, quotaError } from "../testing/memoryStorage";

const model: EdsModel = {
  fileName: "drive.eds",
  params: [{ number: 1, name: "Motor Speed", class: 79, instance: 1, attribute: 8 }],
  assemblies: [{ number: 100, name: "Out", members: [1, 16] }],
  enums: [{ number: 3, name: "Mode", pairs: [{ value: 0, label: "Off" }] }],
};

describe("EDS storage", () => {
  it("round-trips the model and removes it", () => {
    const storage = new MemoryStorage();
    expect(loadEds(storage)).toBeNull();
    expect(saveEds(model, storage)).toBeNull();
    expect(readEds(storage)).toEqual({ value: model, notices: [] });
    expect(removeEds(storage)).toBeNull();
    expect(loadEds(storage)).toBeNull();
  });

  it.each(["{", "[]", '{"fileName":"x.eds"}', '{"fileName":1,"params":[],"assemblies":[],"enums":[]}'])(
    "keeps the unreadable %j aside and reads no model",
    (text) => {
      const storage = new MemoryStorage({ [EDS_KEY]: text });
      expect(readEds(storage)).toEqual({
        value: null,
        notices: [`Stored EDS model could not be read; the stored text is kept under "${EDS_KEY}.backup"`],
      });
      expect(storage.items.get(`${EDS_KEY}.backup`)).toBe(text);
      expect(readEds(storage)).toEqual({ value: null, notices: [] });
    },
  );

  it("skips entries that are not valid and keeps the rest", () => {
    const stored = {
      ...model,
      params: [...model.params, { number: 2 }, { number: 3, name: "x", class: "79" }, null],
      assemblies: [...model.assemblies, { number: 1, name: "a", members: [1, "2"] }],
      enums: [{ number: 4, name: "e", pairs: [{ value: 1 }] }, ...model.enums],
    };
    const storage = new MemoryStorage({ [EDS_KEY]: JSON.stringify(stored) });
    const read = readEds(storage);
    expect(read.value).toEqual(model);
    expect(read.notices).toEqual([`Skipped 5 stored EDS entries that could not be read; the stored text is kept under "${EDS_KEY}.backup"`]);
  });

  it("reports a refused save and a refused remove", () => {
    const storage = new MemoryStorage();
    storage.failSet = quotaError();
    expect(saveEds(model, storage)).toBe("Not saved: The quota has been exceeded.");
    expect(loadEds(storage)).toBeNull();
    storage.failSet = null;
    saveEds(model, storage);
    storage.failRemove = new Error("storage is read-only");
    expect(removeEds(storage)).toBe("Not removed: storage is read-only");
    expect(loadEds(storage)).toEqual(model);
  });
});
