// The scanner session in the real program when its device goes away, and when
// the user picks another device in the discovery dialog while connected: the
// page shows only what is true of the session it holds.
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { connect, createServer } from "node:net";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { defaultPoints, isolatedBroadcast, saveScreenshot } from "./sim_fixtures.mjs";
import { APP, freePort, testIdHelpers, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const ENIP_PORT = 44818;

// A second device on 127.0.0.1:44818, built from the published frame layouts:
// it answers ListIdentity on UDP, and on TCP registers sessions, lists `names`
// as DINT symbols and reads each as its index. It records the tags read.
function fakeDevice(names) {
  const reads = [];
  const header = (command, length, session, context) => {
    const h = Buffer.alloc(24);
    h.writeUInt16LE(command, 0);
    h.writeUInt16LE(length, 2);
    h.writeUInt32LE(session, 4);
    context.copy(h, 12);
    return h;
  };
  const identity = () => {
    const name = Buffer.from("Fake-B");
    const item = Buffer.alloc(2 + 16 + 14 + 1 + name.length + 1);
    let at = 0;
    item.writeUInt16LE(1, at); // protocol version
    item.writeUInt16BE(2, (at += 2)); // socket address: family, port, address
    item.writeUInt16BE(ENIP_PORT, at + 2);
    item.writeUInt32BE(0x7f000001, at + 4);
    at += 16;
    item.writeUInt16LE(1, at); // vendor
    item.writeUInt16LE(0x0e, at + 2); // device type
    item.writeUInt16LE(0x51, at + 4); // product code
    item.writeUInt8(3, at + 6);
    item.writeUInt8(2, at + 7);
    item.writeUInt16LE(0, at + 8);
    item.writeUInt32LE(0x0b0b0b0b, at + 10);
    item.writeUInt8(name.length, at + 14);
    name.copy(item, at + 15);
    item.writeUInt8(3, at + 15 + name.length); // state
    const data = Buffer.alloc(6);
    data.writeUInt16LE(1, 0);
    data.writeUInt16LE(0x0c, 2);
    data.writeUInt16LE(item.length, 4);
    return Buffer.concat([data, item]);
  };
  const cipReply = (cip) => {
    const service = cip[0];
    const path = cip.subarray(2, 2 + cip[1] * 2);
    if (service === 0x01 && path[0] === 0x20 && path[1] === 0x6b) {
      // The instance segment, after the class and any pad byte.
      let instance = 0;
      for (let i = 2; i < path.length - 1; i++) {
        if (path[i] === 0x24) {
          instance = path[i + 1];
          break;
        }
        if (path[i] === 0x25) {
          instance = path.readUInt16LE(i + 2);
          break;
        }
      }
      if (instance < 1 || instance > names.length) return Buffer.from([0x81, 0, 0x05, 0]);
      const name = Buffer.from(names[instance - 1]);
      const record = Buffer.alloc(4 + 4 + name.length + (name.length % 2) + 2);
      record.writeUInt8(0x81, 0);
      record.writeUInt32LE(name.length, 4);
      name.copy(record, 8);
      record.writeUInt16LE(0x00c4, 8 + name.length + (name.length % 2));
      return record;
    }
    if (service === 0x4c && path[0] === 0x91) {
      const name = path.subarray(2, 2 + path[1]).toString();
      reads.push(name);
      const index = names.indexOf(name);
      if (index < 0) return Buffer.from([0xcc, 0, 0x04, 0]);
      const reply = Buffer.from([0xcc, 0, 0, 0, 0xc4, 0, 0, 0, 0, 0]);
      reply.writeInt32LE(index, 6);
      return reply;
    }
    return Buffer.from([service | 0x80, 0, 0x08, 0]);
  };
  const tcp = createServer((socket) => {
    let pending = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 24 && pending.length >= 24 + pending.readUInt16LE(2)) {
        const length = pending.readUInt16LE(2);
        const frame = pending.subarray(0, 24 + length);
        pending = pending.subarray(24 + length);
        const command = frame.readUInt16LE(0);
        const context = frame.subarray(12, 20);
        if (command === 0x65) {
          socket.write(Buffer.concat([header(0x65, 4, 0xb0b0, context), Buffer.from([1, 0, 0, 0])]));
        } else if (command === 0x6f) {
          const data = frame.subarray(24);
          const cip = data.subarray(16, 16 + data.readUInt16LE(14));
          const reply = cipReply(cip);
          const body = Buffer.alloc(16);
          body.writeUInt16LE(2, 6);
          body.writeUInt16LE(0xb2, 12);
          body.writeUInt16LE(reply.length, 14);
          socket.write(Buffer.concat([header(0x6f, 16 + reply.length, frame.readUInt32LE(4), context), body, reply]));
        }
      }
    });
    socket.on("error", () => {});
  });
  const udp = createSocket({ type: "udp4", reuseAddr: true });
  udp.on("message", (message, from) => {
    if (message.length < 24 || message.readUInt16LE(0) !== 0x63) return;
    const data = identity();
    udp.send(Buffer.concat([header(0x63, data.length, 0, message.subarray(12, 20)), data]), from.port, from.address);
  });
  return {
    reads,
    start: async () => {
      await new Promise((resolve) => tcp.listen(ENIP_PORT, "127.0.0.1", resolve));
      await new Promise((resolve) => udp.bind(ENIP_PORT, resolve));
    },
    stop: () => {
      tcp.close();
      udp.close();
    },
  };
}

// A link between the scanner and a device that can be frozen: while frozen it
// reads nothing from either side, as a device that stops answering or a pulled
// cable; what was held flows again once it thaws.
function freezableLink(devicePort) {
  const pairs = [];
  let frozen = false;
  const server = createServer((scanner) => {
    const device = connect(devicePort, "127.0.0.1");
    const pair = [scanner, device];
    pairs.push(pair);
    // Plain data handlers, not pipes: a paused socket stays paused.
    scanner.on("data", (d) => device.write(d));
    device.on("data", (d) => scanner.write(d));
    if (frozen) pair.forEach((s) => s.pause());
    for (const s of pair) {
      s.on("error", () => pair.forEach((x) => x.destroy()));
      s.on("close", () => pair.forEach((x) => x.destroy()));
    }
  });
  const each = (fn) => pairs.flat().forEach(fn);
  return {
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port))),
    freeze: () => {
      frozen = true;
      each((s) => s.pause());
    },
    thaw: () => {
      frozen = false;
      each((s) => s.resume());
    },
    close: () => {
      each((s) => s.destroy());
      server.close();
    },
  };
}

const TABLE_ROWS = `Array.from(document.querySelectorAll("[data-testid=tag-table-row]")).map((tr) => {
  const cell = (c) => tr.querySelector("td[data-column=" + c + "]");
  return { name: cell("name").textContent, value: cell("value").querySelector("bdi").textContent,
           stale: !!cell("value").querySelector("[data-testid=stale-mark]") };
})`;
const LOG_ROWS = `Array.from(document.querySelectorAll("[data-testid=log-row]")).map((row) => row.children[1].textContent + " " + row.children[2].textContent)`;

describe("the scanner session when its device goes or changes", () => {
  const app = useProgram({ before, after });
  const broadcast = isolatedBroadcast();
  const { text, click, typeInto } = testIdHelpers(app);
  const rows = () => app.page.execute(`return ${TABLE_ROWS};`);
  const log = () => app.page.execute(`return ${LOG_ROWS};`);
  const waitUntil = async (condition, what, timeoutMs = 30_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const shown = await app.page.execute(`return { rows: ${TABLE_ROWS}, log: ${LOG_ROWS},
        status: document.querySelector("[data-testid=status-bar]").textContent };`);
      saveScreenshot(`session-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the page shows ${JSON.stringify(shown, null, 1)}`);
    }
  };
  const startSim = async () => {
    let reply;
    let port = 0;
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      reply = await app.page.invoke("sim_start", { points: defaultPoints(), udts: [], port });
      if (reply.ok) break;
    }
    assert.equal(reply.ok, true, `sim_start: ${reply.error}`);
    return port;
  };
  const connectTo = async (port) => {
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    // After a loss the table still holds the old values, marked stale: only
    // unmarked values and the status say this connect has read.
    await waitUntil(
      `document.querySelector("[data-testid=status-connection]")?.textContent === "Connected" && ` +
        `${TABLE_ROWS}.length === 3 && ${TABLE_ROWS}.every((r) => r.value !== "—" && !r.stale)`,
      "the simulator's three tags, read by this connect",
    );
  };

  before(async () => {
    await app.page.waitFor("document.querySelector(\"[data-testid='connection-form']\")");
  });

  test("stopping the simulator under a polling scanner shows the session lost and its values stale", async () => {
    await connectTo(await startSim());
    await typeInto("poll-rate", "200");
    assert.equal((await app.page.invoke("sim_set_value", { key: "tag2", value: 12.5 })).ok, true);
    await waitUntil(`${TABLE_ROWS}.some((r) => r.value === "12.5")`, "the simulator's new value");
    await waitUntil(`Number(document.querySelector("[data-testid=status-polls]").textContent.replace(/\\D/g, "")) >= 5`, "a few polls");
    const before = await rows();
    const logged = (await log()).length;

    assert.equal((await app.page.invoke("sim_stop", {})).ok, true);
    await waitUntil(`document.querySelector("[data-testid=connection-lost]")`, "the lost session", 30_000);
    const lost = await text("connection-lost");
    assert.match(lost, /^Connection lost: The device (closed|reset) the connection$/);
    assert.equal(await text("status-error"), lost);
    assert.equal(await text("status-connection"), "Disconnected");
    assert.equal(await text("status-polls"), null);
    assert.equal(await text("connect-button"), "Connect");
    assert.equal(await app.page.execute(`return document.querySelector("[data-testid=connection-host]").disabled;`), false);
    // The table keeps what it read last, each value marked stale.
    assert.deepEqual(await rows(), before.map((r) => ({ ...r, stale: true })));

    // Polling has stopped: no read fails after the loss, which is logged once.
    await sleep(1000);
    const since = (await log()).slice(logged);
    assert.deepEqual(since.filter((l) => l.startsWith("✗")), [`✗ ${lost}`]);
    for (const theme of ["light", "dark"]) {
      await app.page.execute(`document.documentElement.setAttribute("data-theme", "${theme}");`);
      await sleep(200);
      saveScreenshot(`session-lost-${theme}.png`, await app.page.screenshot());
    }
    await app.page.execute(`document.documentElement.removeAttribute("data-theme");`);
  });

  test("connecting again after the loss browses and polls afresh", async () => {
    await connectTo(await startSim());
    assert.equal(await text("connection-lost"), null);
    assert.equal(await text("status-connection"), "Connected");
    assert.equal((await rows()).some((r) => r.stale), false);
    const messages = await log();
    const at = messages.findLastIndex((l) => l.startsWith("── Connecting to "));
    assert.deepEqual(messages.slice(at + 1, at + 5), [
      "RX Connected",
      "── Browsing tags…",
      "── Browsed 3 tags from PLC",
      "── Polling 3 tags every 200ms",
    ]);
  });

  test("a device picked in discovery while connected is browsed from an empty tag list", { skip: !broadcast && "needs a namespace with loopback alone" }, async () => {
    const names = Array.from({ length: 12 }, (_, i) => `BTag${String(i + 1).padStart(2, "0")}`);
    const other = fakeDevice(names);
    await other.start();
    try {
      assert.equal(await text("status-connection"), "Connected");
      await click("tool-discover");
      await waitUntil(`document.querySelector("[data-testid=discover-table-row]")`, "the other device in the list");
      const found = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid=discover-table-row]")).map((r) => r.querySelector("td").textContent);`);
      assert.deepEqual(found, [`127.0.0.1:${ENIP_PORT}`]);
      await app.page.click(await app.page.find("[data-testid=discover-table-row] td"));
      await waitUntil(`!document.querySelector("[data-testid=discover-dialog]")`, "the dialog closing");
      await waitUntil(`${TABLE_ROWS}.length === 12 && ${TABLE_ROWS}.every((r) => r.value !== "—")`, "the other device's tags");
      assert.deepEqual((await rows()).map((r) => r.name), names);
      assert.deepEqual((await rows()).map((r) => r.value), names.map((_, i) => String(i)));
      assert.equal(await text("tag-list-title"), "Tags (12)");
      const messages = await log();
      const at = messages.lastIndexOf(`── Connecting to 127.0.0.1:${ENIP_PORT}…`);
      assert.deepEqual(messages.slice(at + 1, at + 4), ["RX Connected", "── Browsing tags…", "── Browsed 12 tags from PLC"]);
      assert.equal(messages.slice(at).filter((l) => l.startsWith("✗")).length, 0, JSON.stringify(messages.slice(at)));
      // The new device was never asked for the old device's tags.
      assert.ok(other.reads.length >= 12);
      assert.deepEqual([...new Set(other.reads)].sort(), names);
      saveScreenshot("session-other-device.png", await app.page.screenshot());
    } finally {
      await click("disconnect-button").catch(() => {});
      other.stop();
    }
  });
  test("a device frozen under a polling scanner: its values marked stale and the status since when, then unmarked when it answers again", async () => {
    await app.page.execute(`document.querySelector("[data-testid=disconnect-button]")?.click();`);
    await waitUntil(`document.querySelector("[data-testid=connect-button]")`, "the form's Connect");
    const simPort = await startSim();
    const link = freezableLink(simPort);
    const port = await link.listen();
    try {
      await connectTo(port);
      await typeInto("poll-rate", "200");
      await waitUntil(`Number(document.querySelector("[data-testid=status-polls]").textContent.replace(/\\D/g, "")) >= 3`, "a few polls");
      const live = await rows();
      assert.ok(live.every((r) => !r.stale), JSON.stringify(live));
      const logged = (await log()).length;

      link.freeze();
      // The scanner's read gives up after its 5 s limit; a read caught half way
      // names the tag it waited for, the next one answered for none blames the device.
      await waitUntil(`document.querySelector("[data-testid=status-no-answer]")?.textContent.startsWith("No answer since ")`,
        "the silent device in the status bar", 30_000);
      await waitUntil(`${TABLE_ROWS}.every((r) => r.stale)`, "the kept values marked");
      const frozen = await rows();
      assert.deepEqual(frozen.map((r) => r.name), live.map((r) => r.name));
      assert.equal(await text("status-connection"), "Connected");
      assert.match(await text("status-no-answer"), /^No answer since \d\d:\d\d:\d\d$/);
      assert.equal(await text("status-latency"), null);
      assert.equal(await text("status-error"), "Timeout: No reply from the device");
      const errors = (await log()).slice(logged).filter((l) => l.startsWith("✗"));
      assert.equal(errors.at(-1), "✗ Timeout: No reply from the device");
      assert.ok(errors.length <= 2 && errors.slice(0, -1).every((l) => l.startsWith("✗ Timeout: Read timeout for tag ")), JSON.stringify(errors));
      saveScreenshot("session-frozen-1280.png", await app.page.screenshot());
      const rect = await app.page.windowRect();
      try {
        await app.page.setWindowSize(700, rect.height);
        await waitUntil("innerWidth === 700 && document.querySelector(\"[data-testid='compact-tab-data']\")", "the compact layout");
        await click("compact-tab-data");
        await waitUntil(`${TABLE_ROWS}.length === 3 && ${TABLE_ROWS}.every((r) => r.stale)`, "the marked table in the data tab");
        saveScreenshot("session-frozen-700.png", await app.page.screenshot());
        await click("compact-tab-connect");
      } finally {
        await app.page.setWindowSize(rect.width, rect.height);
      }
      await waitUntil(`innerWidth === ${rect.width} && document.querySelector("[data-testid=sidebar]")`, "the wide layout again");

      link.thaw();
      await waitUntil(`${TABLE_ROWS}.length === 3 && ${TABLE_ROWS}.every((r) => !r.stale) && document.querySelector("[data-testid=status-latency]")`,
        "the values unmarked once the device answers", 30_000);
      assert.equal(await text("status-no-answer"), null);
      assert.equal(await text("status-error"), null);
      assert.equal(await text("status-connection"), "Connected");
    } finally {
      await click("disconnect-button").catch(() => {});
      link.close();
      await app.page.invoke("sim_stop", {});
    }
  });
});
