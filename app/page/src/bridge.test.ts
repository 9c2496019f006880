import { describe, expect, it, vi } from "vitest";
import {
  BRIDGE_UNAVAILABLE,
  Channel,
  checkForUpdate,
  closeWindow,
  downloadAndInstall,
  invoke,
  listen,
  restartProcess,
  subscribe,
  type DownloadEvent,
} from "./bridge";
import { flush, type FakeNative } from "./testing/fakeNative";
import { useFakeNative } from "./testing/render";

let native: FakeNative;

useFakeNative((n) => (native = n));

describe("invoke", () => {
  it("resolves with the reply's value, and with null when the reply has none", async () => {
    const tags = invoke("read_tags", { tags: [{ name: "A" }] });
    const nothing = invoke("disconnect");
    const [a, b] = native.pending();
    native.resolve(a.id, [{ Dint: 5 }]);
    native.resolve(b.id);
    await expect(tags).resolves.toEqual([{ Dint: 5 }]);
    await expect(nothing).resolves.toBeNull();
  });

  it.each([
    ["Not connected", "Not connected"],
    ["Protocol error: Read SendRRData failed", "Protocol error: Read SendRRData failed"],
    ["  spaced \"quoted\" text\n", "  spaced \"quoted\" text\n"],
    ["", ""],
    [{ code: 3 }, '{"code":3}'],
  ])("rejects with the error text exactly as it comes (%j)", async (error, text) => {
    const call = invoke("connect", { config: { host: "127.0.0.1" } });
    native.reject(native.pending()[0].id, error);
    await expect(call).rejects.toBe(text);
  });

  it("gives every call its own id and sends an empty object when there are no arguments", () => {
    void invoke("browse_tags");
    void invoke("browse_tags");
    void invoke("sim_status");
    const ids = native.calls.map((c) => c.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids.every((id) => Number.isInteger(id) && id > 0)).toBe(true);
    expect(native.calls[0].raw).toBe(`{"id":${ids[0]},"cmd":"browse_tags","args":{}}`);
  });

  it.each([
    ["undefined fields are left out", { timeoutMs: undefined }, "{}"],
    ["undefined nested fields are left out", { config: { host: "h", port: undefined } }, '{"config":{"host":"h"}}'],
    ["NaN is null", { key: "p", value: Number.NaN }, '{"key":"p","value":null}'],
    ["infinities are null", { a: Infinity, b: -Infinity }, '{"a":null,"b":null}'],
    ["finite numbers stay", { value: -1.5e-7 }, '{"value":-1.5e-7}'],
    ["byte arrays stay arrays", { data: [0, 26, 255] }, '{"data":[0,26,255]}'],
  ])("encodes arguments as JSON does: %s", (_name, args, json) => {
    void invoke("cmd", args);
    expect(native.calls[0].raw).toBe(`{"id":${native.calls[0].id},"cmd":"cmd","args":${json}}`);
  });

  it("settles once: a second reply and replies for unknown ids are dropped", async () => {
    const call = invoke("sim_status");
    const { id } = native.pending()[0];
    native.resolve(id + 1000, "stray");
    native.resolve(id, true);
    native.reject(id, "late failure");
    await expect(call).resolves.toBe(true);
    await flush();
  });

  it("rejects without a native bridge, and when posting fails", async () => {
    native.uninstall();
    await expect(invoke("sim_status")).rejects.toBe(BRIDGE_UNAVAILABLE);
    window.webkit = {
      messageHandlers: {
        tarnwick: {
          postMessage: () => {
            throw new Error("handler gone");
          },
        },
      },
    };
    await expect(invoke("sim_status")).rejects.toBe("handler gone");
  });

  it("rejects arguments that JSON cannot carry instead of throwing", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(invoke("cmd", cyclic)).rejects.toEqual(expect.any(String));
    expect(native.calls).toHaveLength(0);
  });
});

describe("channels", () => {
  it("travel as their id and deliver messages until closed", async () => {
    const got: unknown[] = [];
    const channel = new Channel<unknown>((m) => got.push(m));
    void invoke("cmd", { onEvent: channel });
    expect(native.calls[0].args.onEvent).toBe(channel.id);
    native.sendChannel(channel.id, { n: 1 });
    await flush();
    channel.close();
    native.sendChannel(channel.id, { n: 2 });
    await flush();
    expect(got).toEqual([{ n: 1 }]);
  });

  it("keep delivering to others when one handler throws", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bad = new Channel(() => {
      throw new Error("boom");
    });
    const got: unknown[] = [];
    const good = new Channel((m) => got.push(m));
    native.sendChannel(bad.id, 1);
    native.sendChannel(good.id, 2);
    await flush();
    expect(got).toEqual([2]);
    expect(errors).toHaveBeenCalled();
    bad.close();
    good.close();
  });
});

describe("listen", () => {
  it("subscribes to any source and delivers each event record with its payload", async () => {
    const records: unknown[] = [];
    const unlisten = await listen<{ seq: number }>("enip://io", (r) => records.push(r));
    const call = native.callsOf("plugin:event|listen")[0];
    expect(call.args).toEqual({ event: "enip://io", target: { kind: "Any" }, handler: expect.any(Number) });
    native.emit("enip://io", { seq: 1 });
    native.emit("enip://packet", { other: true });
    native.emit("enip://io", { seq: 2 });
    await flush();
    const [listenerId] = native.listeners.keys();
    expect(records).toEqual([
      { event: "enip://io", id: listenerId, payload: { seq: 1 } },
      { event: "enip://io", id: listenerId, payload: { seq: 2 } },
    ]);
    unlisten();
  });

  it("unlistens with the event name and listener id, once, and drops later events", async () => {
    const payloads: unknown[] = [];
    const unlisten = await listen("sim-tick", (r) => payloads.push(r.payload));
    const [listenerId] = native.listeners.keys();
    unlisten();
    unlisten();
    const unlistens = native.callsOf("plugin:event|unlisten");
    expect(unlistens.map((c) => c.args)).toEqual([{ event: "sim-tick", eventId: listenerId }]);
    // An emit already on its way when the page unlistened.
    native.sendChannel(Number(native.callsOf("plugin:event|listen")[0].args.handler), {
      event: "sim-tick",
      id: listenerId,
      payload: 1,
    });
    await flush();
    expect(payloads).toEqual([]);
  });

  it("rejects with the shell's text when the subscription is refused", async () => {
    native.on("plugin:event|listen", () => {
      throw "Command plugin:event|listen not allowed by ACL";
    });
    await expect(listen("server-log", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
  });

  it("survives a failing unlisten", async () => {
    native.on("plugin:event|unlisten", () => {
      throw "gone";
    });
    const unlisten = await listen("sim-written", () => {});
    expect(() => unlisten()).not.toThrow();
    await flush();
  });
});

describe("subscribe", () => {
  it("delivers payloads until released", async () => {
    const payloads: unknown[] = [];
    const release = subscribe("server-log", (p) => payloads.push(p));
    await flush();
    native.emit("server-log", { service: "Read" });
    await flush();
    release();
    await flush();
    native.emit("server-log", { service: "Write" });
    await flush();
    expect(payloads).toEqual([{ service: "Read" }]);
    expect(native.callsOf("plugin:event|unlisten")).toHaveLength(1);
    expect(native.listeners.size).toBe(0);
  });

  it("releases a subscription that completes after the view has left", async () => {
    native.holdListen = true;
    const payloads: unknown[] = [];
    const release = subscribe("sim-tick", (p) => payloads.push(p));
    release();
    await flush();
    expect(native.callsOf("plugin:event|unlisten")).toHaveLength(0);
    native.answerPending();
    await flush();
    const [listen] = native.callsOf("plugin:event|listen");
    expect(native.callsOf("plugin:event|unlisten").map((c) => c.args)).toEqual([
      { event: "sim-tick", eventId: expect.any(Number) },
    ]);
    expect(native.listeners.size).toBe(0);
    native.sendChannel(Number(listen.args.handler), { event: "sim-tick", id: 0, payload: 1 });
    await flush();
    expect(payloads).toEqual([]);
  });

  it("reports a refused subscription, unless the view has already left", async () => {
    native.holdListen = true;
    const errors: unknown[] = [];
    subscribe("a", () => {}, (e) => errors.push(e));
    const left = subscribe("b", () => {}, (e) => errors.push(e));
    left();
    for (const call of native.pending()) native.reject(call.id, `refused ${String(call.args.event)}`);
    await flush();
    expect(errors).toEqual(["refused a"]);
  });
});

describe("shell services", () => {
  it("calls the updater, process and window services by their names", async () => {
    native.on("plugin:updater|check", () => null).on("plugin:process|restart", () => null);
    native.on("plugin:window|close", () => {
      throw "Command plugin:window|close not allowed by ACL";
    });
    await expect(checkForUpdate()).resolves.toBeNull();
    await expect(restartProcess()).resolves.toBeNull();
    await expect(closeWindow("device-panel")).rejects.toBe("Command plugin:window|close not allowed by ACL");
    expect(native.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:updater|check", {}],
      ["plugin:process|restart", {}],
      ["plugin:window|close", { label: "device-panel" }],
    ]);
  });

  it("downloads with a progress channel and the update's handle, in order", async () => {
    const events: DownloadEvent[] = [];
    const done = downloadAndInstall(7, (e) => events.push(e));
    const call = native.pending()[0];
    expect(call.cmd).toBe("plugin:updater|download_and_install");
    expect(call.args).toEqual({ onEvent: expect.any(Number), rid: 7 });
    const channel = Number(call.args.onEvent);
    native.sendChannel(channel, { event: "Started", data: { contentLength: 1000 } });
    native.sendChannel(channel, { event: "Progress", data: { chunkLength: 333 } });
    native.sendChannel(channel, { event: "Finished" });
    native.resolve(call.id);
    await done;
    native.sendChannel(channel, { event: "Progress", data: { chunkLength: 1 } });
    await flush();
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress", "Finished"]);
  });

  it("passes a failed download on", async () => {
    const done = downloadAndInstall(1, () => {});
    native.reject(native.pending()[0].id, "signature verification failed");
    await expect(done).rejects.toBe("signature verification failed");
  });
});
