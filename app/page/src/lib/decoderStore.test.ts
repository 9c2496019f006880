import { describe, expect, it } from "vitest";
import { DECODERS_KEY, loadDecoders, readDecoders, saveDecoders } from "./decoderStore";
import type { DecoderDefinition } from "./decoders";
import { MemoryStorage, quotaError } from "../testing/memoryStorage";

const good: DecoderDefinition = { id: "dec_a", name: "Pump", fields: [{ name: "speed", type: "real", size: 0 }] };

describe("decoder storage", () => {
  it("round-trips the list in order", () => {
    const storage = new MemoryStorage();
    const list = [good, { id: "dec_b", name: "", fields: [] }];
    expect(saveDecoders(list, storage)).toBeNull();
    expect(loadDecoders(storage)).toEqual(list);
    expect(readDecoders(storage).notices).toEqual([]);
  });

  it("reads a missing value as an empty list without a notice", () => {
    expect(readDecoders(new MemoryStorage())).toEqual({ value: [], notices: [] });
  });

  // Stored texts that are not a list of decoders at all.
  it.each(["not json", "{}", '{"fields":[]}', "null", "42"])("keeps %j aside under a backup key and tells once", (text) => {
    const storage = new MemoryStorage({ [DECODERS_KEY]: text });
    const first = readDecoders(storage);
    expect(first.value).toEqual([]);
    expect(first.notices).toEqual([`Stored decoders could not be read; the stored text is kept under "${DECODERS_KEY}.backup"`]);
    expect(storage.items.get(`${DECODERS_KEY}.backup`)).toBe(text);
    expect(readDecoders(storage)).toEqual({ value: [], notices: [] });
    expect(storage.items.get(DECODERS_KEY)).toBe(text);
    // A save now cannot lose what the user had.
    expect(saveDecoders([good], storage)).toBeNull();
    expect(storage.items.get(`${DECODERS_KEY}.backup`)).toBe(text);
  });

  it("skips invalid entries, says how many, and keeps the original text", () => {
    const stored = [
      good,
      { id: "dec_nofields", name: "x" },
      null,
      "text",
      { id: "dec_badfield", name: "y", fields: [{ name: "a", type: "dint", size: 0 }, 7] },
      { id: "dec_a", name: "same id again", fields: [] },
      { id: "dec_defaults", fields: [{ type: "bytes" }] },
      { id: 5, name: "n", fields: [] },
    ];
    const text = JSON.stringify(stored);
    const storage = new MemoryStorage({ [DECODERS_KEY]: text });
    const read = readDecoders(storage);
    expect(read.value).toEqual([good, { id: "dec_defaults", name: "", fields: [{ name: "", type: "bytes", size: 0 }] }]);
    expect(read.notices).toEqual([`Skipped 6 stored decoder(s) that could not be read; the stored text is kept under "${DECODERS_KEY}.backup"`]);
    expect(storage.items.get(`${DECODERS_KEY}.backup`)).toBe(text);
    expect(readDecoders(storage)).toEqual({ value: read.value, notices: [] });
  });

  it("does not overwrite an earlier backup", () => {
    const storage = new MemoryStorage({ [DECODERS_KEY]: "second", [`${DECODERS_KEY}.backup`]: "first" });
    expect(readDecoders(storage).notices[0]).toContain(`"${DECODERS_KEY}.backup.2"`);
    expect(storage.items.get(`${DECODERS_KEY}.backup`)).toBe("first");
    expect(storage.items.get(`${DECODERS_KEY}.backup.2`)).toBe("second");
  });

  it("reports a storage that refuses writes instead of claiming success", () => {
    const storage = new MemoryStorage({ [DECODERS_KEY]: JSON.stringify([good]) });
    storage.failSet = quotaError();
    expect(saveDecoders([], storage)).toBe("Not saved: The quota has been exceeded.");
    expect(loadDecoders(storage)).toEqual([good]);
  });

  it("says when unreadable text cannot be kept aside", () => {
    const storage = new MemoryStorage({ [DECODERS_KEY]: "[" });
    storage.failSet = quotaError();
    const read = readDecoders(storage);
    expect(read.value).toEqual([]);
    expect(read.notices).toEqual([
      "Stored decoders could not be read, and the stored text could not be kept aside (The quota has been exceeded.); the next change replaces it",
    ]);
    expect(storage.items.get(DECODERS_KEY)).toBe("[");
    // Told again: nothing is kept yet.
    expect(readDecoders(storage).notices).toHaveLength(1);
  });

  it("reports a storage that refuses reads", () => {
    const storage = new MemoryStorage();
    storage.failGet = new Error("denied");
    expect(readDecoders(storage)).toEqual({ value: [], notices: ["Stored decoders could not be read: denied"] });
    expect(readDecoders(null).notices).toEqual(["Stored decoders could not be read: local storage is not available"]);
    expect(saveDecoders([], null)).toBe("Not saved: local storage is not available");
  });
});
