// The scanner's tool dialogs in the real program against its own simulator:
// discovery (a real broadcast, only where the namespace has loopback alone),
// identity, the packet logger with its CSV export, and implicit I/O.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { createServer } from "node:net";
import { basename, dirname } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { defaultPoints, isolatedBroadcast, saveScreenshot } from "./sim_fixtures.mjs";
import { APP, freePort, testIdHelpers, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const ENIP_PORT = 44818;

const PACKET_ROWS = `Array.from(document.querySelectorAll("[data-testid=packet-row]")).map((row) => {
  const [time, direction, command, size] = Array.from(row.children).map((s) => s.textContent);
  return { time, direction, command, size };
})`;
const LOG_MESSAGES = `Array.from(document.querySelectorAll("[data-testid=log-row]")).map((row) => row.children[2].textContent)`;

describe("scanner tool dialogs against the simulator", () => {
  const app = useProgram({ before, after });
  const broadcast = isolatedBroadcast();
  let port = 0;

  const { text, click, typeInto } = testIdHelpers(app);
  const waitUntil = async (condition, what, timeoutMs = 30_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const shown = await app.page.execute(`return { log: ${LOG_MESSAGES}, dialog: (document.querySelector("[role=dialog]") || {}).textContent };`);
      saveScreenshot(`tools-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the page shows ${JSON.stringify(shown, null, 1)}`);
    }
  };
  const closeDialog = async (testId) => {
    await app.page.execute(`Array.from(document.querySelectorAll("[data-testid='${testId}'] button")).find((b) => b.textContent === "Close").click();`);
    await waitUntil(`!document.querySelector("[data-testid='${testId}']")`, `${testId} closed`);
  };

  before(async () => {
    await app.page.waitFor("document.querySelector(\"[data-testid='connection-form']\")");
    await app.page.installHelper();
    await app.page.listen("server-log");
    let reply;
    for (let attempt = 0; attempt < 5; attempt++) {
      // Discovery asks port 44818, which is ours alone in the namespace.
      port = broadcast ? ENIP_PORT : await freePort();
      reply = await app.page.invoke("sim_start", { points: defaultPoints(), udts: [], port });
      if (reply.ok || broadcast) break;
    }
    assert.equal(reply.ok, true, `sim_start: ${reply.error}`);
  });

  test("the connection form and the discovery time limit refuse what cannot be meant at the field, sending nothing", async () => {
    const logged = (await app.page.execute(`return ${LOG_MESSAGES};`)).length;
    const refuse = async (host, portText, field, line) => {
      await typeInto("connection-host", host);
      await typeInto("connection-port", portText);
      await click("connect-button");
      await waitUntil(`document.querySelector("[data-testid=connection-${field}-problem]")`, `the ${field} refused`);
      assert.equal(await text(`connection-${field}-problem`), line);
    };
    await refuse(" ", "44818", "host", "Enter the device's IP address or host name.");
    await refuse("999.1.1.1", "44818", "host", "Not an IP address: four numbers from 0 to 255, such as 192.168.1.100.");
    await refuse("127.0.0.1", "65536", "port", "The port is a whole number from 1 to 65535.");
    saveScreenshot("tools-form-refused-1280.png", await app.page.screenshot());
    const rect = await app.page.windowRect();
    try {
      await app.page.setWindowSize(700, rect.height);
      await waitUntil("innerWidth === 700 && document.querySelector(\"[data-testid='compact-tab-data']\")", "the compact layout");
      await refuse("999.1.1.1", "0", "host", "Not an IP address: four numbers from 0 to 255, such as 192.168.1.100.");
      assert.equal(await text("connection-port-problem"), "The port is a whole number from 1 to 65535.");
      saveScreenshot("tools-form-refused-700.png", await app.page.screenshot());
    } finally {
      await app.page.setWindowSize(rect.width, rect.height);
    }
    await waitUntil(`innerWidth === ${rect.width} && document.querySelector("[data-testid=sidebar]")`, "the wide layout again");
    const since = (await app.page.execute(`return ${LOG_MESSAGES};`)).slice(logged);
    assert.deepEqual(since.filter((m) => m.startsWith("Connecting")), []);
    assert.equal(await text("status-connection"), "Disconnected");

    // The dialog scans at once, so only where the broadcast cannot leave the machine.
    if (!broadcast) return;
    await click("tool-discover");
    await waitUntil(`document.querySelector("[data-testid=discover-rescan]").textContent === "Rescan"`, "the first scan's end");
    const scans = await app.page.execute(`return document.querySelectorAll("[data-testid=discover-table-row]").length;`);
    await typeInto("discover-timeout", "1.5");
    assert.equal(await text("discover-timeout-problem"), "The time limit is a whole number of milliseconds.");
    await typeInto("discover-timeout", "1000000000000");
    assert.equal(await text("discover-timeout-problem"), "The time limit is at most 60000 ms (60 s).");
    assert.equal(await app.page.execute(`return document.querySelector("[data-testid=discover-rescan]").disabled;`), true);
    assert.equal(await app.page.execute(`return document.querySelectorAll("[data-testid=discover-table-row]").length;`), scans);
    saveScreenshot("tools-discovery-refused-1280.png", await app.page.screenshot());
    try {
      await app.page.setWindowSize(700, rect.height);
      await waitUntil("innerWidth === 700", "the narrow window");
      saveScreenshot("tools-discovery-refused-700.png", await app.page.screenshot());
    } finally {
      await app.page.setWindowSize(rect.width, rect.height);
    }
    await closeDialog("discover-dialog");
  });

  test("discovery lists the simulator and a click connects to it", { skip: !broadcast && "needs a namespace with loopback alone" }, async () => {
    await click("tool-discover");
    await waitUntil(`document.querySelector("[data-testid=discover-table-row]")`, "a discovered device");
    const row = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid=discover-table-row] td")).map((td) => td.textContent);`);
    assert.deepEqual(row, [`127.0.0.1:${ENIP_PORT}`, "ENIP-Sim", "Rockwell Automation / Allen-Bradley", "0xE", "20.11", "0x12345678"]);
    assert.equal(await text("discover-count"), "1 device found");
    // vendor 1's long name shows whole: the column takes the room Product does not need
    await waitUntil(`(() => { const b = document.querySelector("[data-testid=discover-table-row] td[data-column=vendor_name] bdi");
      return b && b.scrollWidth <= b.clientWidth + 1; })()`, "the vendor's name whole");
    // ...and every column still in the dialog, with no sideways scroll
    assert.equal(await app.page.execute(`const t = document.querySelector("[data-testid=discover-table]"); return t.scrollWidth <= t.clientWidth + 1;`), true);
    saveScreenshot("tools-discovery.png", await app.page.screenshot());

    await app.page.click(await app.page.find("[data-testid=discover-table-row] td"));
    await waitUntil(`!document.querySelector("[data-testid=discover-dialog]")`, "the dialog closing");
    await waitUntil(`document.querySelector("[data-testid=status-connection]").textContent === "Connected"`, "the connect");
    const log = await app.page.execute(`return ${LOG_MESSAGES};`);
    assert.equal(log[0], `Connecting to 127.0.0.1:${ENIP_PORT}…`);
  });

  test("the identity dialog shows the simulator's identity", async () => {
    if ((await text("status-connection")) !== "Connected") {
      await typeInto("connection-host", "127.0.0.1");
      await typeInto("connection-port", String(port));
      await click("connect-button");
      await waitUntil(`document.querySelector("[data-testid=status-connection]").textContent === "Connected"`, "the connect");
    }
    await click("tool-identity");
    await waitUntil(`document.querySelectorAll("[data-testid=identity-row]").length === 8`, "the identity rows");
    const rows = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid=identity-row]")).map((r) => Array.from(r.children).map((c) => c.textContent));`);
    assert.deepEqual(rows.slice(0, 2), [
      ["Product", "ENIP-Sim"],
      ["Vendor", "Rockwell Automation / Allen-Bradley"],
    ]);
    assert.deepEqual(rows.map((r) => r[0]), ["Product", "Vendor", "Vendor ID", "Device Type", "Product Code", "Revision", "Serial", "Status"]);
    assert.deepEqual(rows[6], ["Serial", "0x12345678"]);
    saveScreenshot("tools-identity.png", await app.page.screenshot());
    await closeDialog("identity-dialog");
  });

  test("the packet logger shows the polling's frames and exports every kept frame, those on screen first", async () => {
    await typeInto("poll-rate", "100");
    await click("tool-packets");
    await waitUntil(`${PACKET_ROWS}.filter((r) => r.direction === "RX").length >= 4`, "captured frames");
    // A slow rate now, so that no frame lands between reading the screen and exporting.
    await typeInto("poll-rate", "60000");
    await sleep(1000);
    const shown = await app.page.execute(`return ${PACKET_ROWS};`);
    assert.ok(shown.some((r) => r.direction === "TX" && r.command === "SendRRData"), JSON.stringify(shown.slice(0, 4)));
    assert.ok(shown.every((r) => /^\d+ B$/.test(r.size)));
    // The list draws the rows in view (and a few more); the count and the export hold them all.
    const kept = Number((await text("packet-count")).slice(1, -1));
    assert.ok(shown.length > 0 && shown.length <= kept, `${shown.length} drawn of ${kept}`);
    await app.page.click(await app.page.find("[data-testid=packet-row]"));
    await waitUntil(`document.querySelector("[data-testid=packet-expanded] [data-testid=hex-dump]")`, "the hex dump");
    saveScreenshot("tools-packets.png", await app.page.screenshot());

    const earlier = new Set(readdirSync(app.home.downloads));
    await click("packet-export");
    await waitUntil(`/^Saved: \\/.+\\/enip-packets-.+\\.csv$/.test((document.querySelector("[data-testid=packet-status]") || {}).textContent)`, "the saved status");
    const path = (await text("packet-status")).slice("Saved: ".length);
    assert.equal(dirname(path), app.home.downloads, "the status names the file written");
    const saved = readdirSync(app.home.downloads).filter((f) => !earlier.has(f));
    assert.deepEqual(saved, [basename(path)]);
    const lines = readFileSync(path, "utf8").split("\n");
    assert.equal(lines[0], "timestamp_ms,time,direction,command,command_hex,session,size_bytes,hex");
    assert.equal(lines.length, kept + 1, "one line per kept frame");
    shown.forEach((row, i) => {
      const [ms, time, direction, command, hex16, session, size, hex] = lines[i + 1].split(",");
      assert.equal(time, row.time, `line ${i + 1}`);
      assert.ok(Number(ms) > 0 && Number(session) > 0);
      assert.equal(direction.toUpperCase(), row.direction);
      assert.equal(command, row.command);
      assert.equal(`${size} B`, row.size);
      assert.equal(hex.split(" ").length, Number(size));
      assert.match(hex16, /^0x00[0-9a-f]{2}$/);
    });
    await closeDialog("packet-logger");
  });

  test("the I/O dialog shows rising samples, decoded, and Stop sends the Forward Close", async () => {
    await app.page.execute(`localStorage.setItem("enip.decoders", JSON.stringify([{ id: "dec_e2e", name: "Main tags",
      fields: [{ name: "Tag1", type: "dint", size: 0 }, { name: "Tag2", type: "real", size: 0 }, { name: "Tag3", type: "bool", size: 0 }] }]));`);
    assert.equal((await app.page.invoke("sim_set_value", { key: "tag2", value: 12.5 })).ok, true);
    await click("tool-io");
    await typeInto("io-rpi", "50");
    await click("io-start");
    await waitUntil(`document.querySelector("[data-testid=io-live]")`, "the live connection");
    const seq = () => app.page.execute(`const c = document.querySelector("[data-testid=io-caption]"); return c ? Number(/^seq (\\d+)/.exec(c.textContent)[1]) : -1;`);
    await waitUntil(`document.querySelector("[data-testid=io-caption]")`, "a sample");
    const first = await seq();
    await waitUntil(`Number(/^seq (\\d+)/.exec(document.querySelector("[data-testid=io-caption]").textContent)[1]) >= ${first + 5}`, "rising samples");
    assert.match(await text("io-caption"), /^seq \d+ · conn 0x2 · 12B · \d\d:\d\d:\d\d\.\d{3} · \d+ sample\(s\)$/);

    await app.page.click(await app.page.find("[data-testid=io-decoder] option[value=dec_e2e]"));
    await waitUntil(`document.querySelector("[data-testid=io-decoded]")`, "the decoded fields");
    const decoded = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid=io-decoded] tr")).map((r) => Array.from(r.children).map((c) => c.textContent));`);
    assert.deepEqual(decoded, [
      ["Tag1", "dint", "0"],
      ["Tag2", "real", "12.5"],
      ["Tag3", "bool", "false"],
    ]);
    saveScreenshot("tools-io-live.png", await app.page.screenshot());

    await app.page.events();
    await click("io-stop");
    await waitUntil(`!document.querySelector("[data-testid=io-live]") && document.querySelector("[data-testid=io-start]")`, "the stop");
    await waitUntil(`${LOG_MESSAGES}.includes("IO pump stopped (ForwardClose)")`, "the stop's log line");
    // The simulator's activity log reaches the page every 250 ms.
    let closes = [];
    for (let i = 0; i < 40 && closes.length === 0; i++) {
      closes = (await app.page.events()).filter((e) => e.event === "server-log" && e.payload.service === "forward_close");
      if (closes.length === 0) await sleep(100);
    }
    assert.equal(closes.length, 1, "one Forward Close in the adapter's log");
    assert.equal(closes[0].payload.message, "ForwardClose — aborted 1 producer(s)");
    const stoppedAt = await seq();
    await sleep(300);
    assert.equal(await seq(), stoppedAt, "no sample after Stop");
    saveScreenshot("tools-io-stopped.png", await app.page.screenshot());
    await closeDialog("io-dialog");
  });

  // The simulator's open connections outlive sim_stop, so the device that stops
  // answering is a small fake: it registers the session and then closes the
  // connection at the first request.
  test("with a device that stops answering, the identity dialog shows the rejection and Retry", async () => {
    assert.equal((await app.page.invoke("sim_stop")).ok, true);
    await click("disconnect-button");
    await waitUntil(`document.querySelector("[data-testid=connect-button]")`, "the disconnect");
    const fake = createServer((socket) => {
      let pending = Buffer.alloc(0);
      socket.on("data", (chunk) => {
        pending = Buffer.concat([pending, chunk]);
        while (pending.length >= 24) {
          const length = pending.readUInt16LE(2);
          if (pending.length < 24 + length) break;
          const frame = pending.subarray(0, 24 + length);
          pending = pending.subarray(24 + length);
          if (frame.readUInt16LE(0) !== 0x65) {
            socket.destroy();
            return;
          }
          const reply = Buffer.alloc(28);
          reply.writeUInt16LE(0x65, 0);
          reply.writeUInt16LE(4, 2);
          reply.writeUInt32LE(0x5151, 4);
          frame.copy(reply, 12, 12, 20);
          reply.writeUInt16LE(1, 24);
          socket.write(reply);
        }
      });
      socket.on("error", () => {});
    });
    await new Promise((done) => fake.listen(0, "127.0.0.1", done));
    try {
      await typeInto("connection-host", "127.0.0.1");
      await typeInto("connection-port", String(fake.address().port));
      await click("connect-button");
      await waitUntil(`document.querySelector("[data-testid=tool-identity]")`, "the connect to the fake device");
      await click("tool-identity");
      await waitUntil(`document.querySelector("[data-testid=identity-error]")`, "the rejection");
      assert.match(await text("identity-error"), /^Protocol error: \S/);
      assert.equal(await text("identity-retry"), "Retry");
      saveScreenshot("tools-identity-failed.png", await app.page.screenshot());
      await click("identity-retry");
      await waitUntil(`document.querySelector("[data-testid=identity-error]")`, "the rejection again");
      await closeDialog("identity-dialog");
    } finally {
      fake.close();
    }
  });

  test("an I/O connection that the adapter ends leaves live at once and says why", async () => {
    let reply;
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      reply = await app.page.invoke("sim_start", { points: defaultPoints(), udts: [], port });
      if (reply.ok) break;
    }
    assert.equal(reply.ok, true, `sim_start: ${reply.error}`);
    if (await app.page.execute(`return !!document.querySelector("[data-testid=disconnect-button]");`)) {
      await click("disconnect-button");
      await waitUntil(`document.querySelector("[data-testid=connect-button]")`, "the disconnect");
    }
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    await waitUntil(`document.querySelector("[data-testid=status-connection]").textContent === "Connected"`, "the connect");
    await click("tool-io");
    await typeInto("io-rpi", "50");
    await click("io-start");
    await waitUntil(`document.querySelector("[data-testid=io-live]") && document.querySelector("[data-testid=io-caption]")`, "live samples");

    // The adapter goes away with the connection open.
    assert.equal((await app.page.invoke("sim_stop")).ok, true);
    await waitUntil(`!document.querySelector("[data-testid=io-live]")`, "the dialog to leave live", 30_000);
    assert.equal(await text("io-ended"), "The device closed the I/O connection");
    assert.equal(await text("io-start"), "Start (ForwardOpen)");
    const log = await app.page.execute(`return ${LOG_MESSAGES};`);
    assert.ok(log.includes("IO connection ended: The device closed the I/O connection"), JSON.stringify(log.slice(-5)));
    assert.ok(!log.slice(log.lastIndexOf("IO connection ended: The device closed the I/O connection")).includes("IO pump stopped (ForwardClose)"));
    saveScreenshot("tools-io-ended-by-adapter.png", await app.page.screenshot());
    await closeDialog("io-dialog");
  });
});
