// The main window's scanner side in the real program, driven like a user would
// against the program's own simulator on 127.0.0.1.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, ARTIFACTS, freePort, testIdHelpers, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const HERE = dirname(fileURLToPath(import.meta.url));

// The page's default tags as the simulator's own tests send them.
function defaultPoints() {
  const header = readFileSync(join(HERE, "../../zel_enip/sim/point_sets_fixture.hpp"), "utf8");
  const found = /kDefaultPoints = R"\(([\s\S]*?)\)"/.exec(header);
  assert.ok(found, "default points in the simulator's fixture");
  return JSON.parse(found[1]);
}

const TABLE_ROWS = `Array.from(document.querySelectorAll("[data-testid=tag-table-row]")).map((tr) => {
  const cell = (c) => tr.querySelector("td[data-column=" + c + "]").textContent;
  return { name: cell("name"), type: cell("type"), elements: cell("elements"), value: cell("value") };
})`;

const LOG_ROWS = `Array.from(document.querySelectorAll("[data-testid=log-row]")).map((row) => {
  const [time, label, message] = Array.from(row.children).map((s) => s.textContent);
  return { time, label, message };
})`;

function saveScreenshot(name, png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}

describe("main window, scanner side, against the simulator", () => {
  const app = useProgram({ before, after });
  let port = 0;

  const { text, click, fieldValue, typeInto } = testIdHelpers(app);
  const rows = () => app.page.execute(`return ${TABLE_ROWS};`);
  const logMessages = async () => (await app.page.execute(`return ${LOG_ROWS};`)).map((r) => r.message);

  // On a time-out the message carries what the page shows, and a screenshot is kept.
  const waitUntil = async (condition, what, timeoutMs = 15_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const state = await app.page.execute(`return { rows: ${TABLE_ROWS}, log: ${LOG_ROWS}.map((r) => r.label + " " + r.message),
        status: document.querySelector("[data-testid=status-bar]").textContent, width: innerWidth };`);
      saveScreenshot(`main-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the page shows ${JSON.stringify(state, null, 1)}`);
    }
  };

  const tableRow = (name) => rows().then((list) => list.find((r) => r.name === name));
  const lastLog = async (prefix) => (await logMessages()).filter((m) => m.startsWith(prefix)).at(-1);
  const polls = async () => Number((await text("status-polls")).replace(/\D/g, ""));
  const clickRow = async (index) => app.page.click(await app.page.find(`[data-testid=tag-table-row][data-index='${index}'] td[data-column=name]`));
  const tagValueWait = (name, value, what) =>
    waitUntil(`${TABLE_ROWS}.some((r) => r.name === ${JSON.stringify(name)} && r.value === ${JSON.stringify(value)})`, what);

  before(async () => {
    await app.page.waitFor("document.querySelector(\"[data-testid='connection-form']\")");
    // A free port can be taken between the probe and the bind: try a few.
    let reply;
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      reply = await app.page.invoke("sim_start", { points: defaultPoints(), udts: [], port });
      if (reply.ok) break;
    }
    assert.equal(reply.ok, true, `sim_start: ${reply.error}`);
    assert.deepEqual(reply.value, { port });
  });

  test("connecting from the form browses the default tags and polls them", async () => {
    assert.equal(await text("tag-table-empty"), "Not connected — connect to a PLC or the simulator");
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");

    await waitUntil(`${TABLE_ROWS}.length === 3 && ${TABLE_ROWS}.every((r) => r.value !== "—")`, "three read tags");
    assert.deepEqual(await rows(), [
      { name: "Program:Main.Tag1", type: "dint", elements: "1", value: "0" },
      { name: "Program:Main.Tag2", type: "real", elements: "1", value: "0" },
      { name: "Program:Main.Tag3", type: "bool", elements: "1", value: "Off" },
    ]);
    assert.equal(await text("status-connection"), "Connected");
    assert.equal(await text("tag-list-title"), "Tags (3)");
    await waitUntil(`${LOG_ROWS}.length >= 5`, "the connect's log lines");
    assert.deepEqual((await logMessages()).slice(0, 5), [
      `Connecting to 127.0.0.1:${port}…`,
      "Connected",
      "Browsing tags…",
      "Browsed 3 tags from PLC",
      "Polling 3 tags every 1000ms",
    ]);
    saveScreenshot("main-wide-connected.png", await app.page.screenshot());
  });

  test("polling follows the typed rate and shows values set on the simulator", async () => {
    await typeInto("poll-rate", "200");
    await waitUntil(`${LOG_ROWS}.some((r) => r.message === "Poll rate set to 200ms")`, "the new poll rate");
    assert.equal(await lastLog("Poll rate set to "), "Poll rate set to 200ms");

    const set = await app.page.invoke("sim_set_value", { key: "tag2", value: 12.5 });
    assert.equal(set.ok, true, set.error);
    await tagValueWait("Program:Main.Tag2", "12.5", "the simulator's new value");
    const before = await polls();
    await waitUntil(`Number(document.querySelector("[data-testid=status-polls]").textContent.replace(/\\D/g, "")) >= ${before + 3}`, "three more polls");
    assert.match(await text("status-latency"), /^\d+ms$/);
    assert.equal(await text("status-error"), null);
  });

  test("the HEX toggle shows integers in hexadecimal and leaves the other values", async () => {
    await click("toggle-hex");
    await tagValueWait("Program:Main.Tag1", "0x0", "the hexadecimal DINT");
    assert.deepEqual((await rows()).map((r) => r.value), ["0x0", "12.5", "Off"]);
    saveScreenshot("main-wide-hex.png", await app.page.screenshot());
    await click("toggle-hex");
    await tagValueWait("Program:Main.Tag1", "0", "the decimal DINT");
  });

  test("a value written through the dialog is read back from the simulator", async () => {
    await clickRow(1);
    await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
    const dialog = await app.page.execute(`const q = (id) => document.querySelector("[data-testid='" + id + "']");
      return { address: q("write-address").textContent, type: q("write-type").value, value: q("write-value").value,
               focused: document.activeElement === q("write-value") };`);
    assert.deepEqual(dialog, { address: "Program:Main.Tag2", type: "real", value: "12.5", focused: true });
    await typeInto("write-value", "-3.25");
    saveScreenshot("main-write-dialog.png", await app.page.screenshot());
    await click("write-submit");

    await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
    await tagValueWait("Program:Main.Tag2", "-3.25", "the written value at the next poll");
    assert.equal(await lastLog("Write "), "Write -3.25 (real) to Program:Main.Tag2");
    const served = await app.page.invoke("server_read_tags", {});
    assert.deepEqual(served.value.find(([name]) => name === "Program:Main.Tag2"), ["Program:Main.Tag2", "REAL", { Real: -3.25 }]);
  });

  test("a write the native side rejects is logged and closes the dialog", async () => {
    await clickRow(0);
    await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
    assert.equal(await app.page.execute(`return document.querySelector("[data-testid='write-type']").value;`), "dint");
    await typeInto("write-value", "12abc");  // reads as not-a-number, sent as null
    await click("write-submit");
    await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
    const log = await app.page.execute(`return ${LOG_ROWS};`);
    const last = log.at(-1);
    assert.equal(last.label, "✗");
    assert.ok(last.message.startsWith("Write failed: invalid args `value` for command `write_tag`: "), last.message);
    assert.deepEqual(log.filter((r) => r.label === "TX").map((r) => r.message), ["Write -3.25 (real) to Program:Main.Tag2"]);
    assert.equal((await tableRow("Program:Main.Tag1")).value, "0");
  });

  test("at 767 px the compact layout shows the data and the log by tab, and 768 px is wide again", async () => {
    const wide = await app.page.windowRect();
    try {
      await app.page.setWindowSize(767, wide.height);
      await waitUntil("innerWidth === 767 && document.querySelector(\"[data-testid='compact-tab-connect']\")", "the compact layout");
      const connectTab = await app.page.execute(`return { sidebar: !!document.querySelector("[data-testid=sidebar]"),
        form: !!document.querySelector("[data-testid=connection-form]"), hex: !!document.querySelector("[data-testid=toggle-hex]"),
        pressed: document.querySelector("[data-testid=compact-tab-connect]").getAttribute("aria-pressed") };`);
      assert.deepEqual(connectTab, { sidebar: false, form: true, hex: false, pressed: "true" });
      saveScreenshot("main-compact-767-connect.png", await app.page.screenshot());

      await click("compact-tab-data");
      await tagValueWait("Program:Main.Tag2", "-3.25", "the table in the data tab");
      assert.equal(await app.page.execute("return !!document.querySelector(\"[data-testid='comm-log']\");"), false);
      saveScreenshot("main-compact-767-data.png", await app.page.screenshot());

      await click("compact-tab-log");
      await waitUntil("document.querySelector(\"[data-testid='comm-log']\") && !document.querySelector(\"[data-testid='tag-table']\")", "the log tab");
      assert.ok((await logMessages()).includes("Write -3.25 (real) to Program:Main.Tag2"));
      saveScreenshot("main-compact-767-log.png", await app.page.screenshot());

      await app.page.setWindowSize(768, wide.height);
      await waitUntil("innerWidth === 768 && document.querySelector(\"[data-testid='sidebar']\")", "the wide layout at 768 px");
      assert.equal(await fieldValue("poll-rate"), "200");
      assert.equal((await tableRow("Program:Main.Tag2")).value, "-3.25");
    } finally {
      await app.page.setWindowSize(wide.width, wide.height);
    }
    await waitUntil(`innerWidth === ${wide.width}`, "the first width again");
  });

  test("Disconnect empties the table and the tag list and starts no browse", async () => {
    await click("disconnect-button");
    await waitUntil("document.querySelector(\"[data-testid='tag-table-empty']\")", "the empty table");
    assert.equal(await text("tag-table-empty"), "Not connected — connect to a PLC or the simulator");
    assert.equal(await text("status-connection"), "Disconnected");
    assert.equal(await text("tag-list-title"), "Tags (0)");
    assert.equal(await text("status-polls"), null);
    // a few poll periods: neither a read nor a browse may follow
    await sleep(600);
    const messages = await logMessages();
    assert.equal(messages.at(-1), "Disconnected");
    assert.equal(messages.filter((m) => m === "Browsing tags…").length, 1);
    assert.equal(await text("status-error"), null);
  });

  test("Export to CSV saves the rows the log shows in the download folder, byte for byte", async () => {
    const stamp = (ms) => new Date(ms).toISOString().slice(0, 19).replace(/:/g, "-");
    // A known first row under each filter, written out independently of the screen.
    const firstRows = {
      all: new RegExp(`^\\d\\d:\\d\\d:\\d\\d\\.\\d{3},──,"Connecting to 127\\.0\\.0\\.1:${port}…"$`),
      rx: /^\d\d:\d\d:\d\d\.\d{3},RX,"Connected"$/,
    };
    const exported = [];
    for (const filter of ["all", "rx"]) {
      await click(`log-filter-${filter}`);
      await waitUntil(`document.querySelector("[data-testid=log-filter-${filter}]").getAttribute("aria-pressed") === "true"`, `the ${filter} filter`);
      const shown = await app.page.execute(`return ${LOG_ROWS};`);
      assert.ok(shown.length >= (filter === "all" ? 10 : 1), `${filter}: ${JSON.stringify(shown)}`);
      assert.ok(filter === "all" || shown.every((r) => r.label === "RX"));
      const earlier = new Set(readdirSync(app.home.downloads));
      const from = stamp(Date.now());
      await click("log-export");
      await click("log-export-csv");

      await waitUntil(`/^Saved: ~\\/Downloads\\/modbus-log-.+\\.csv$/.test((document.querySelector("[data-testid=log-status]") || {}).textContent)`, "the saved status");
      const name = (await text("log-status")).slice("Saved: ~/Downloads/".length);
      const to = stamp(Date.now());
      const at = /^modbus-log-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)\.csv$/.exec(name);
      assert.ok(at && at[1] >= from && at[1] <= to, `${name} is stamped between ${from} and ${to} UTC`);
      exported.push(name);

      // The shell numbers a name that is taken, as a second export in the same second is.
      let saved = [];
      for (let i = 0; i < 100 && saved.length === 0; i++) {
        saved = readdirSync(app.home.downloads).filter((f) => !earlier.has(f) && !f.endsWith(".wkdownload"));
        if (saved.length === 0) await sleep(100);
      }
      assert.equal(saved.length, 1, `new downloads: ${saved}`);
      assert.ok(saved[0] === name || saved[0] === name.replace(/\.csv$/, " (1).csv"), saved[0]);
      const bytes = readFileSync(join(app.home.downloads, saved[0]));

      // The screen shows each time to the second; the file adds the milliseconds.
      const lines = bytes.toString("utf8").split("\n");
      assert.equal(lines.length, shown.length + 1, `${filter}: one line per shown row after the header`);
      const expected = [
        "Timestamp,Direction,Message",
        ...shown.map((row, i) => {
          const ms = new RegExp(`^${row.time}\\.(\\d{3}),`).exec(lines[i + 1]);
          assert.ok(ms, `line ${i + 1} starts with the row's time: ${lines[i + 1]}`);
          return `${row.time}.${ms[1]},${row.label},"${row.message.replaceAll('"', '""')}"`;
        }),
      ].join("\n");
      assert.equal(bytes.toString("utf8"), expected);
      assert.ok(bytes.equals(Buffer.from(expected, "utf8")), "UTF-8 without a byte-order mark, no carriage returns");
      assert.match(lines[1], firstRows[filter]);
    }
    await click("log-filter-all");
    await waitUntil(`${LOG_ROWS}.length > 10`, "every row again");
    const messages = await logMessages();
    assert.deepEqual(messages.slice(-2), exported.map((name) => `Log exported to ${name}`));
  });
});
