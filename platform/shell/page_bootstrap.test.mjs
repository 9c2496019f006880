// The injected page bootstrap, run in a bare context with a fake message handler.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const header = readFileSync(new URL("./page_bootstrap.hpp", import.meta.url), "utf8");
const source = header.match(/R"js\(([\s\S]*?)\)js"/)[1];

function page() {
  const posted = [];
  const window = { webkit: { messageHandlers: { tarnwick: { postMessage: (text) => posted.push(JSON.parse(text)) } } } };
  const context = vm.createContext({ window, Map, Promise, JSON, Object, String });
  vm.runInContext(source, context);
  return { window, posted, again: () => vm.runInContext(source, context) };
}

test("invoke posts one call per id and settles by the reply", async () => {
  const { window, posted } = page();
  const api = window.__TARNWICK__;
  const ok = api.invoke("read_tags", { tags: [] });
  const bad = api.invoke("nope");
  assert.deepEqual(posted, [
    { id: 1, cmd: "read_tags", args: { tags: [] } },
    { id: 2, cmd: "nope", args: {} },
  ]);
  window.__tarnwick_receive({ kind: "reply", id: 2, ok: false, error: "Command nope not found" });
  window.__tarnwick_receive({ kind: "reply", id: 1, ok: true, value: [{ Dint: 5 }] });
  window.__tarnwick_receive({ kind: "reply", id: 1, ok: true, value: "second answer" });  // ignored
  window.__tarnwick_receive({ kind: "reply", id: 99, ok: true, value: null });  // unknown id: ignored
  assert.deepEqual(await ok, [{ Dint: 5 }]);
  await assert.rejects(bad, (e) => e === "Command nope not found");
});

test("channel messages reach their channel until it is dropped", () => {
  const { window } = page();
  const api = window.__TARNWICK__;
  const got = [];
  const channel = api.channel((m) => got.push(m));
  window.__tarnwick_receive({ kind: "channel", id: channel, message: { event: "sim-tick", id: 1, payload: 1 } });
  window.__tarnwick_receive({ kind: "channel", id: channel + 1, message: "elsewhere" });
  api.unchannel(channel);
  window.__tarnwick_receive({ kind: "channel", id: channel, message: "late" });
  assert.deepEqual(got, [{ event: "sim-tick", id: 1, payload: 1 }]);
});

test("a failing post rejects the call, and a second injection changes nothing", async () => {
  const { window, again } = page();
  const api = window.__TARNWICK__;
  window.webkit.messageHandlers.tarnwick.postMessage = () => {
    throw new Error("handler gone");
  };
  await assert.rejects(api.invoke("x"), (e) => e === "Error: handler gone");
  again();
  assert.equal(window.__TARNWICK__, api);
});

// The shell's receive script (bridge.hpp), as the view evaluates it.
const bridgeHeader = readFileSync(new URL("./bridge.hpp", import.meta.url), "utf8");
const literal = (name) => JSON.parse(bridgeHeader.match(new RegExp(`${name} =\\s*("(?:[^"\\\\]|\\\\.)*")`))[1]);
const receiveScript = (messages) => literal("kReceiveHead") + messages.map((m) => JSON.stringify(m)).join(",") + literal("kReceiveTail");

test("messages for a document without the receiver are dropped without a script error", () => {
  const errors = [];
  const console = { error: (e) => errors.push(String(e)) };
  const tick = (n) => ({ kind: "channel", id: 1, message: { event: "sim-tick", id: 1, payload: n } });

  // The blank document a view shows while it loads the page again.
  const blank = vm.createContext({ window: {}, console });
  vm.runInContext(receiveScript([tick(1), tick(2)]), blank);
  assert.deepEqual(errors, []);

  // Once the page is there, the same script reaches its channel, and one
  // failing message does not stop the others.
  const { window } = page();
  const context = vm.createContext({ window, console });
  const got = [];
  const channel = window.__TARNWICK__.channel((m) => {
    if (m.payload === 1) throw new Error("handler failed");
    got.push(m.payload);
  });
  vm.runInContext(receiveScript([{ ...tick(1), id: channel }, { ...tick(2), id: channel }]), context);
  assert.deepEqual(got, [2]);
  assert.deepEqual(errors, ["Error: handler failed"]);
});
