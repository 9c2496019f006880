import { beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { useScannerSession, type ScannerSession } from "./useScannerSession";
import type { FakeNative } from "../testing/fakeNative";
import { mount, settle, useFakeNative } from "../testing/render";
import type { CipTag } from "../lib/types";

let native: FakeNative;
let session: ScannerSession;

function Probe() {
  session = useScannerSession();
  return null;
}

const config = { host: "127.0.0.1", port: 44818 };
const tagsA: CipTag[] = [{ name: "A", data_type: "dint", element_count: 1, template_id: null }];
const tagsB: CipTag[] = [{ name: "B", data_type: "real", element_count: 1, template_id: null }];

// Runs an operation inside act and lets its replies arrive.
// Starts an operation whose answer the test gives later.
function start<T>(op: () => Promise<T>): Promise<T> {
  let result!: Promise<T>;
  act(() => {
    result = op();
  });
  return result;
}

async function run<T>(op: () => Promise<T> | T): Promise<T> {
  let result!: Promise<T> | T;
  await act(async () => {
    result = op();
  });
  await settle();
  return result;
}

function pendingOf(cmd: string) {
  return native.pending().filter((c) => c.cmd === cmd);
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

useFakeNative((n) => (native = n), { intervals: true });

beforeEach(async () => {
  await mount(<Probe />);
});

describe("connect", () => {
  it("opens the session and sends exactly host and port", async () => {
    native.on("connect", () => null);
    expect(await run(() => session.connect(config))).toBe(true);
    expect(native.callsOf("connect")[0].raw).toContain('"args":{"config":{"host":"127.0.0.1","port":44818}}');
    expect(session).toMatchObject({ connected: true, loading: false, error: null });
  });

  it("shows a failed connect's text unchanged and returns to Connect", async () => {
    native.on("connect", () => {
      throw "Connection timeout";
    });
    expect(await run(() => session.connect(config))).toBe(false);
    expect(session).toMatchObject({ connected: false, loading: false, error: "Connection timeout" });
  });

  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("ignores a cancelled attempt that later %s", async (_, ok) => {
    const answer = start(() => session.connect(config));
    await settle();
    expect(session.loading).toBe(true);
    await run(() => session.cancel());
    const [call] = pendingOf("connect");
    if (ok) native.resolve(call.id, null);
    else native.reject(call.id, "Connection refused");
    await settle();
    expect(await answer).toBe(false);
    expect(session).toMatchObject({ connected: false, loading: false, error: null });
  });

  it.each([
    ["first answers before the second", [0, 1]],
    ["first answers after the second", [1, 0]],
  ])("after cancel and a new connect, only the second attempt counts (%s)", async (_, order) => {
    const first = start(() => session.connect(config));
    await run(() => session.cancel());
    const second = start(() => session.connect({ host: "127.0.0.2", port: 44818 }));
    await settle();
    const calls = pendingOf("connect");
    expect(calls).toHaveLength(2);
    for (const i of order) {
      if (i === 0) native.reject(calls[0].id, "Connection refused");
      else native.resolve(calls[1].id, null);
      await settle();
      if (i === 0) expect(session.error).toBeNull();
    }
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(session).toMatchObject({ connected: true, loading: false, error: null });
  });
});

describe("polling", () => {
  beforeEach(async () => {
    native.on("connect", () => null);
    await run(() => session.connect(config));
  });

  it("reads at once and then every period, counting reads and recording values", async () => {
    let n = 0;
    native.on("read_tags", () => [{ Dint: ++n }]);
    await run(() => session.startPolling(tagsA, 1000));
    expect(native.callsOf("read_tags")).toHaveLength(1);
    expect(native.callsOf("read_tags")[0].args).toEqual({ tags: tagsA });
    expect(session.values).toEqual([{ Dint: 1 }]);
    await advance(999);
    expect(native.callsOf("read_tags")).toHaveLength(1);
    await advance(1);
    await advance(1000);
    expect(native.callsOf("read_tags")).toHaveLength(3);
    expect(session).toMatchObject({ pollCount: 3, values: [{ Dint: 3 }], error: null });
  });

  it("replaces the running timer and drops answers for the replaced list", async () => {
    await run(() => session.startPolling(tagsA, 1000));
    const [oldRead] = pendingOf("read_tags");
    native.on("read_tags", (args) => [(args.tags as CipTag[])[0].name === "B" ? { Real: 2.5 } : { Dint: 9 }]);
    await run(() => session.startPolling(tagsB, 500));
    expect(session.values).toEqual([{ Real: 2.5 }]);
    native.resolve(oldRead.id, [{ Dint: 1 }]);
    await settle();
    expect(session.values).toEqual([{ Real: 2.5 }]);
    for (let i = 0; i < 3; i++) await advance(500);
    const lists = native.callsOf("read_tags").map((c) => (c.args.tags as CipTag[])[0].name);
    expect(lists).toEqual(["A", "B", "B", "B", "B"]);
  });

  it("skips ticks while a read is still out, so a silent device queues nothing", async () => {
    await run(() => session.startPolling(tagsA, 100));
    await advance(1000);
    expect(native.callsOf("read_tags")).toHaveLength(1);
    native.resolve(pendingOf("read_tags")[0].id, [{ Dint: 5 }]);
    await settle();
    await advance(100);
    expect(native.callsOf("read_tags")).toHaveLength(2);
  });

  it("keeps the session and the last values when a read fails", async () => {
    native.on("read_tags", () => [{ Dint: 1 }]);
    await run(() => session.startPolling(tagsA, 1000));
    native.on("read_tags", () => {
      throw "Read timeout for tag 'A'";
    });
    await advance(1000);
    expect(session).toMatchObject({ connected: true, values: [{ Dint: 1 }], pollCount: 1, error: "Read timeout for tag 'A'" });
  });

  it.each<[string, () => unknown, object]>([
    ["a loss", () => native.emit("enip://session-lost", { reason: "The device closed the connection" }), { failing: null, stale: true }],
    ["disconnect", () => session.disconnect(), { failing: null, stale: false }],
    // The values kept are still old: they stay marked until a read answers.
    ["a new connect", () => session.connect(config), { failing: { silent: true }, values: [{ Dint: 1 }] }],
  ])("reads that fail mark the values; after %s the marks are %j", async (_, end, after) => {
    native.on("connect", () => null);
    native.on("disconnect", () => null);
    await run(() => session.connect(config));
    native.on("read_tags", () => [{ Dint: 1 }]);
    await run(() => session.startPolling(tagsA, 1000));
    native.on("read_tags", () => {
      throw "Timeout: Read timeout for tag 'A'";
    });
    await advance(1000);
    expect(session).toMatchObject({ values: [{ Dint: 1 }], failing: { silent: true }, error: "Timeout: No reply from the device" });
    await run(end);
    expect(session).toMatchObject(after);
  });

  it("disconnect stops polling and resets, keeping latency and the error", async () => {
    native.on("read_tags", () => [{ Dint: 1 }]);
    await run(() => session.startPolling(tagsA, 1000));
    native.on("read_tags", () => {
      throw "Read failed";
    });
    await advance(1000);
    const latency = session.latency;
    native.on("disconnect", () => {
      throw "ignored";
    });
    await run(() => session.disconnect());
    expect(session).toMatchObject({ connected: false, values: [], pollCount: 0, loading: false, latency, error: "Read failed" });
    await advance(5000);
    expect(native.callsOf("read_tags")).toHaveLength(2);
  });

  it("drops a read answered after disconnect", async () => {
    await run(() => session.startPolling(tagsA, 1000));
    const [read] = pendingOf("read_tags");
    native.on("disconnect", () => null);
    await run(() => session.disconnect());
    native.resolve(read.id, [{ Dint: 1 }]);
    await settle();
    expect(session).toMatchObject({ values: [], pollCount: 0 });
  });
});

describe("a session the device ended", () => {
  const lostNow = (reason: string) => run(() => native.emit("enip://session-lost", { reason }));

  beforeEach(async () => {
    native.on("connect", () => null);
    await run(() => session.connect(config));
    native.on("read_tags", () => [{ Dint: 4 }]);
    await run(() => session.startPolling(tagsA, 1000));
  });

  it("shows it lost with the reason, stops polling and keeps the values as stale", async () => {
    await advance(1000);
    await lostNow("The device closed the connection");
    expect(session).toMatchObject({
      connected: false,
      loading: false,
      stale: true,
      values: [{ Dint: 4 }],
      lost: "Connection lost: The device closed the connection",
      error: "Connection lost: The device closed the connection",
    });
    const reads = native.callsOf("read_tags").length;
    await advance(5000);
    expect(native.callsOf("read_tags")).toHaveLength(reads);
  });

  it("drops a read answered after the loss and hears no second loss", async () => {
    native.off("read_tags");
    await advance(1000);
    const out = pendingOf("read_tags");
    await lostNow("The device reset the connection");
    for (const call of out) native.reject(call.id, "Read failed: Read SendRRData header failed");
    await settle();
    await lostNow("The device closed the connection");
    expect(session).toMatchObject({ values: [{ Dint: 4 }], error: "Connection lost: The device reset the connection" });
  });

  it("a connect after it starts from no values and no loss", async () => {
    await lostNow("The device closed the connection");
    native.off("connect");
    const answer = start(() => session.connect(config));
    await settle();
    expect(session).toMatchObject({ loading: true, lost: null, error: null, stale: true });
    native.resolve(pendingOf("connect")[0].id, null);
    expect(await answer).toBe(true);
    await settle();
    expect(session).toMatchObject({ connected: true, stale: false, values: [], pollCount: 0, lost: null });
  });

  it.each([
    ["after disconnect", () => session.disconnect()],
    ["after cancel", () => session.cancel()],
  ])("is not heard %s", async (_, end) => {
    native.on("disconnect", () => null);
    await run(end);
    await lostNow("The device closed the connection");
    expect(session).toMatchObject({ connected: false, stale: false, lost: null });
  });
});
