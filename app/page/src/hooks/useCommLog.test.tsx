import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { EMPTY_LOG, LOG_BATCH_MS, appendBounded, shownLog, useCommLog, type CommLog } from "./useCommLog";
import type { LogEntry } from "../lib/types";
import { mount, unmountAll } from "../testing/render";

const entry = (n: number): LogEntry => ({ timestamp: n, direction: "rx", message: `m${n}` });
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => entry(from + i));

describe("appendBounded keeps the newest entries and counts the rest", () => {
  const cases: Array<{ what: string; before: number; added: number; limit: number; first: number; dropped: number }> = [
    { what: "under the limit nothing is dropped", before: 3, added: 2, limit: 10, first: 0, dropped: 0 },
    { what: "exactly at the limit", before: 8, added: 2, limit: 10, first: 0, dropped: 0 },
    { what: "one over drops the oldest", before: 10, added: 1, limit: 10, first: 1, dropped: 1 },
    { what: "a batch larger than the limit keeps its own tail", before: 4, added: 25, limit: 10, first: 19, dropped: 19 },
  ];
  it.each(cases)("$what", ({ before, added, limit, first, dropped }) => {
    const start = appendBounded(EMPTY_LOG, range(0, before), 1000);
    const log = appendBounded(start, range(before, before + added), limit);
    expect(log.entries).toHaveLength(Math.min(limit, before + added));
    expect(log.entries[0].timestamp).toBe(first);
    expect(log.entries.at(-1)!.timestamp).toBe(before + added - 1);
    expect(log.dropped).toBe(dropped);
  });

  it("the drop count adds up over many batches and shows as one leading line", () => {
    let log = EMPTY_LOG;
    for (let i = 0; i < 100; i++) log = appendBounded(log, range(i * 50, i * 50 + 50), 1000);
    expect(log.entries).toHaveLength(1000);
    expect(log.dropped).toBe(4000);
    const shown = shownLog(log);
    expect(shown).toHaveLength(1001);
    expect(shown[0]).toMatchObject({ direction: "info", message: "4000 older entries dropped" });
    expect(shownLog(appendBounded(EMPTY_LOG, range(0, 3), 2))[0].message).toBe("1 older entry dropped");
    expect(shownLog(appendBounded(EMPTY_LOG, range(0, 3), 5))).toHaveLength(3);
  });
});

describe("useCommLog", () => {
  afterEach(() => {
    unmountAll();
    vi.useRealTimers();
  });

  async function withLog(limit?: number) {
    const held: { log: CommLog | null } = { log: null };
    function Probe() {
      held.log = useCommLog(limit);
      return null;
    }
    // Timers are faked only after mounting: mount itself waits on real ones.
    await mount(<Probe />);
    return held;
  }

  it("batched lines arrive together after the batch time; a direct line flushes them first, in order", async () => {
    const held = await withLog();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => {
      for (let i = 0; i < 300; i++) held.log!.appendBatched("rx", `read ${i}`);
    });
    expect(held.log!.entries).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(LOG_BATCH_MS);
    });
    expect(held.log!.entries).toHaveLength(300);
    await act(async () => {
      held.log!.appendBatched("tx", "write");
      held.log!.appendLog("info", "Simulator stopped");
    });
    expect(held.log!.entries.slice(-2).map((e) => e.message)).toEqual(["write", "Simulator stopped"]);
    await act(async () => {
      held.log!.clear();
    });
    expect(held.log!.entries).toHaveLength(0);
  });

  it("stays bounded under a long stream", async () => {
    const held = await withLog(500);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    for (let round = 0; round < 20; round++) {
      await act(async () => {
        for (let i = 0; i < 100; i++) held.log!.appendBatched("rx", `r${round}-${i}`);
        vi.advanceTimersByTime(LOG_BATCH_MS);
      });
    }
    expect(held.log!.entries).toHaveLength(501);
    expect(held.log!.entries[0].message).toBe("1500 older entries dropped");
    expect(held.log!.entries.at(-1)!.message).toBe("r19-99");
  });
});
