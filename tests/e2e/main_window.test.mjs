// The main window's scanner side in the real program, driven like a user would
// against the program's own simulator on 127.0.0.1.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createConnection, createServer } from "node:net";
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

// A loopback relay in front of the simulator that can hold back what the device
// answers on chosen connections (counted from 1), as a slow device would.
function relay(target) {
  const held = new Map();
  const sockets = new Set();
  let count = 0;
  const server = createServer((client) => {
    const n = ++count;
    const device = createConnection({ host: "127.0.0.1", port: target });
    sockets.add(client).add(device);
    client.pipe(device);
    const gate = held.get(n);
    if (gate) {
      gate.seen();
      gate.open.then(() => device.pipe(client));
    } else {
      device.pipe(client);
    }
    const end = () => {
      client.destroy();
      device.destroy();
    };
    client.on("error", end).on("close", end);
    device.on("error", end).on("close", end);
  });
  return {
    server,
    listen: () => new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port))),
    // Holds the device's answers on connection n until release() is called.
    hold(n) {
      let seen;
      let release;
      const gate = { seen: null, open: new Promise((r) => (release = r)), arrived: new Promise((r) => (seen = r)) };
      gate.seen = seen;
      held.set(n, gate);
      return { arrived: gate.arrived, release };
    },
    connections: () => count,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A device whose names a user has to tell apart: long motor tags that read
// alike, one disguised with a direction override, and a DINT at -1.
const LONG_TAIL = "StatusWord.".padEnd(140 - "Program:Main.Motor1.".length, "X");
const LONG_NAMES = ["Program:Main.Motor1." + LONG_TAIL, "Program:Main.Motor2." + LONG_TAIL];
const DISGUISED = "A_RTL_\u202Egnp.exe";
function namePoints() {
  const point = (key, name, data_type, base) => ({
    key, name, data_type, element_count: 1, base, variance: 0, noise: 0, period_ms: 10000, writable: true, is_bool: false,
  });
  return [
    point("counter", "Program:Main.Counter", "dint", -1),
    point("m1", LONG_NAMES[0], "real", 1450),
    point("m2", LONG_NAMES[1], "real", 1440),
    point("rtl", DISGUISED, "dint", 7),
  ];
}

describe("main window, scanner side, against the simulator", () => {
  const app = useProgram({ before, after });
  let port = 0;

  const { text, byTestId, click, fieldValue, typeInto } = testIdHelpers(app);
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
  const clickRowNamed = async (name) => clickRow((await rows()).findIndex((r) => r.name === name));
  const clickRow = async (index) => app.page.click(await app.page.find(`[data-testid=tag-table-row][data-index='${index}'] td[data-column=name]`));
  const tagValueWait = (name, value, what) =>
    waitUntil(`${TABLE_ROWS}.some((r) => r.name === ${JSON.stringify(name)} && r.value === ${JSON.stringify(value)})`, what);

  // Starts the simulator on a free port and makes it `port`. A free port can be
  // taken between the probe and the bind: try a few.
  const startSim = async (points) => {
    let reply;
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      reply = await app.page.invoke("sim_start", { points, udts: [], port });
      if (reply.ok) break;
    }
    assert.equal(reply.ok, true, `sim_start: ${reply.error}`);
    assert.deepEqual(reply.value, { port });
  };

  before(async () => {
    await app.page.waitFor("document.querySelector(\"[data-testid='connection-form']\")");
    await startSim(defaultPoints());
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

  test("a value its type cannot hold is refused in the dialog and nothing is sent", async () => {
    await clickRow(0);
    await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
    assert.equal(await app.page.execute(`return document.querySelector("[data-testid='write-type']").value;`), "dint");
    const refused = [
      ["12abc", "Not a number"],
      ["4294967295", "Out of range for DINT (-2147483648 to 2147483647)"],
      ["0x100000000", "Too wide for DINT (at most 0xFFFFFFFF)"],
    ];
    for (const [typed, problem] of refused) {
      await typeInto("write-value", typed);
      assert.equal(await text("write-problem"), problem);
      assert.equal(await app.page.execute(`return document.querySelector("[data-testid='write-submit']").disabled;`), true);
    }
    await app.page.sendKeys(await byTestId("write-value"), "\uE007");
    await click("write-cancel");
    await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
    const log = await app.page.execute(`return ${LOG_ROWS};`);
    assert.deepEqual(log.filter((r) => r.label === "TX" || r.message.startsWith("Write failed")).map((r) => r.message), [
      "Write -3.25 (real) to Program:Main.Tag2",
    ]);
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

  test("Export to CSV saves the rows the log shows in the download folder, byte for byte, and says where", async () => {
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
      // The second export finds its name taken, whatever second it lands in.
      const taken = [];
      if (filter === "rx") {
        for (let s = 0; s < 30; s++) taken.push(`modbus-log-${stamp(Date.now() + s * 1000)}.csv`);
        for (const name of taken) writeFileSync(join(app.home.downloads, name), "taken");
      }
      await click("log-export");
      await click("log-export-csv");

      // Not the status the previous export may still show.
      await waitUntil(`((t) => /^Saved: \\/.+\\.csv$/.test(t) && !${JSON.stringify(exported.map((p) => `Saved: ${p}`))}.includes(t))(
        (document.querySelector("[data-testid=log-status]") || {}).textContent || "")`, "the saved status");
      const path = (await text("log-status")).slice("Saved: ".length);
      const to = stamp(Date.now());
      assert.equal(dirname(path), app.home.downloads, "the status names the download folder in use");
      const name = basename(path);
      const at = /^modbus-log-(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)( \(1\))?\.csv$/.exec(name);
      assert.ok(at && at[1] >= from && at[1] <= to, `${name} is stamped between ${from} and ${to} UTC`);
      assert.equal(Boolean(at[2]), filter === "rx", `${name}: numbered only when the name was taken`);
      if (filter === "rx") saveScreenshot("main-log-export-renamed.png", await app.page.screenshot());
      exported.push(path);

      const saved = readdirSync(app.home.downloads).filter((f) => !earlier.has(f) && !taken.includes(f));
      assert.deepEqual(saved, [name], "the file is there once the page says so");
      for (const other of taken) assert.equal(readFileSync(join(app.home.downloads, other), "utf8"), "taken");
      const bytes = readFileSync(path);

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
    assert.equal(existsSync(join(app.home.home, "Downloads")), false, "nothing went to ~/Downloads");
    await click("log-filter-all");
    await waitUntil(`${LOG_ROWS}.length > 10`, "every row again");
    const messages = await logMessages();
    assert.deepEqual(messages.slice(-2), exported.map((path) => `Log exported to ${path}`));
  });

  describe("a device with long and disguised names, behind a slow link", () => {
    let link;
    before(async () => {
      const stop = await app.page.invoke("sim_stop", {});
      assert.equal(stop.ok, true, stop.error);
      await startSim(namePoints());
      link = relay(port);
    });
    after(() => link?.close());

    test("a reconnect while the browse is still out browses again and shows the tags", async () => {
      const relayPort = await link.listen();
      // the session is the first connection, its browse the second
      const browse = link.hold(2);
      await typeInto("connection-port", String(relayPort));
      await click("connect-button");
      await browse.arrived;
      await waitUntil(`${LOG_ROWS}.at(-1).message === "Browsing tags…"`, "the first browse");
      await click("disconnect-button");
      await waitUntil("document.querySelector(\"[data-testid='connect-button']\")", "the form to offer Connect");
      await click("connect-button");
      // the held answer comes late, whatever the native side did meanwhile
      await sleep(300);
      browse.release();
      await waitUntil(`${TABLE_ROWS}.length === 4 && ${TABLE_ROWS}.every((r) => r.value !== "—")`, "the tags of the second connect");
      assert.equal(await text("tag-list-title"), "Tags (4)");
      const messages = await logMessages();
      const since = messages.lastIndexOf("Disconnected");
      assert.deepEqual(messages.slice(since).filter((m) => /^(Browsed|No tags|Browse failed)/.test(m)), ["Browsed 4 tags from PLC"]);
      assert.ok(link.connections() >= 4, `${link.connections()} connections`);
    });

    test("HEX shows a DINT at -1 as 0xFFFFFFFF and writes it back unchanged", async () => {
      await click("toggle-hex");
      await tagValueWait("Program:Main.Counter", "0xFFFFFFFF", "the hexadecimal -1");
      await clickRowNamed("Program:Main.Counter");
      await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
      assert.equal(await fieldValue("write-value"), "0xFFFFFFFF");
      await click("write-submit");
      await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
      assert.equal(await lastLog("Write"), "Write 0xFFFFFFFF (dint) to Program:Main.Counter");
      // and a new pattern is read back as the signed value it stands for
      await clickRowNamed("Program:Main.Counter");
      await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
      await typeInto("write-value", "0xFFFFFFFE");
      await click("write-submit");
      await tagValueWait("Program:Main.Counter", "0xFFFFFFFE", "the written pattern");
      const served = await app.page.invoke("server_read_tags", {});
      assert.deepEqual(served.value.find(([name]) => name === "Program:Main.Counter"), ["Program:Main.Counter", "DINT", { Dint: -2 }]);
      await click("toggle-hex");
      await tagValueWait("Program:Main.Counter", "-2", "the decimal value");
    });

    // What the layout shows of each row: the cells' boxes against the window.
    const LAYOUT = `(() => {
      const table = document.querySelector("[data-testid=tag-table]").getBoundingClientRect();
      const rows = Array.from(document.querySelectorAll("[data-testid=tag-table-row]")).map((tr) => {
        const box = (c) => tr.querySelector("td[data-column=" + c + "]").getBoundingClientRect();
        const name = tr.querySelector("td[data-column=name] bdi");
        return { name: name.textContent, title: name.title, cut: name.scrollWidth > name.clientWidth,
                 nameWidth: Math.round(box("name").width), valueRight: Math.round(box("value").right), value: box("value").width > 0 };
      });
      const button = getComputedStyle(document.querySelector("[data-testid=toggle-hex], [data-testid=compact-tab-data]"));
      return { width: innerWidth, tableRight: Math.round(table.right), rows, button: [button.fontSize, button.minHeight] };
    })()`;

    // Header labels are never cut: a column too narrow for its label grows to it.
    const CUT_HEADERS = `Array.from(document.querySelectorAll("[data-testid=tag-table] th")).filter((th) => th.scrollWidth > th.clientWidth).map((th) => th.textContent)`;

    test("long names keep the columns in view, cut with the whole name as tooltip, at 1280 and 700 px", async () => {
      const wide = await app.page.execute(`return ${LAYOUT};`);
      assert.deepEqual(await app.page.execute(`return ${CUT_HEADERS};`), []);
      assert.equal(wide.rows.length, 4);
      for (const row of wide.rows) assert.ok(row.valueRight <= wide.tableRight && row.value, JSON.stringify(row));
      assert.deepEqual(wide.rows.map((r) => r.nameWidth), [200, 200, 200, 200]);
      assert.deepEqual(wide.rows.filter((r) => r.cut).map((r) => r.title), LONG_NAMES);
      assert.ok(wide.rows.some((r) => r.name === "A_RTL_\\u202Egnp.exe"), "the disguised name spelled out");
      const sidebar = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid=tag-list-item] bdi"))
        .map((b) => ({ title: b.title, cut: b.scrollWidth > b.clientWidth, inside: b.getBoundingClientRect().right <= document.querySelector("[data-testid=sidebar]").getBoundingClientRect().right }));`);
      assert.deepEqual(sidebar.filter((b) => b.cut).map((b) => b.title), LONG_NAMES);
      assert.ok(sidebar.every((b) => b.inside), JSON.stringify(sidebar));
      assert.deepEqual(wide.button, ["10px", "auto"]);
      saveScreenshot("main-long-names-1280.png", await app.page.screenshot());

      const rect = await app.page.windowRect();
      try {
        await app.page.setWindowSize(700, rect.height);
        await waitUntil("innerWidth === 700 && document.querySelector(\"[data-testid='compact-tab-data']\")", "the compact layout");
        await click("compact-tab-data");
        await waitUntil(`${TABLE_ROWS}.length === 4`, "the table in the data tab");
        const narrow = await app.page.execute(`return ${LAYOUT};`);
        for (const row of narrow.rows) assert.ok(row.valueRight <= narrow.width && row.value, JSON.stringify(row));
        assert.deepEqual(await app.page.execute(`return ${CUT_HEADERS};`), []);
        // the narrow-window sizes win over the components' own
        assert.deepEqual(narrow.button, ["14px", "36px"]);
        saveScreenshot("main-long-names-700.png", await app.page.screenshot());
        await click("compact-tab-connect");
      } finally {
        await app.page.setWindowSize(rect.width, rect.height);
      }
      await waitUntil(`innerWidth === ${rect.width} && document.querySelector("[data-testid=sidebar]")`, "the wide layout again");
    });

    test("the table's lower edge dragged to the bottom leaves the log and the handle in view", async () => {
      const pane = `(() => {
        const box = (q) => document.querySelector(q).getBoundingClientRect();
        const status = box("[data-testid=status-bar]");
        return { handle: box("[data-testid=table-handle]").bottom <= status.top, log: box("[data-testid=comm-log]").top < status.top - 60,
                 logTabs: box("[data-testid=pane-log]").bottom <= status.top, height: innerHeight };
      })()`;
      const handle = await byTestId("table-handle");
      const drag = (y) =>
        app.page.driver.request("POST", app.page.path("/actions"), {
          actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
            { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": handle }, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerMove", origin: "viewport", x: 600, y, duration: 100 },
            { type: "pointerUp", button: 0 },
          ] }],
        });
      const height = await app.page.execute("return innerHeight;");
      await drag(height - 2);
      assert.deepEqual(await app.page.execute(`return ${pane};`), { handle: true, log: true, logTabs: true, height });
      saveScreenshot("main-table-dragged-down.png", await app.page.screenshot());
      const rect = await app.page.windowRect();
      try {
        await app.page.setWindowSize(rect.width, rect.height - 300);
        await waitUntil(`innerHeight < ${height - 200}`, "the lower window");
        const lower = await app.page.execute(`return ${pane};`);
        assert.equal(lower.handle && lower.log && lower.logTabs, true, JSON.stringify(lower));
      } finally {
        await app.page.setWindowSize(rect.width, rect.height);
      }
      await waitUntil(`innerHeight === ${height}`, "the first height again");
      // and the edge comes back up at once
      await drag(400);
      const table = await app.page.execute("return document.querySelector(\"[data-testid=tag-table]\").parentElement.getBoundingClientRect().bottom;");
      assert.ok(table < 420, `table ends at ${table}`);
    });

    test("a write by keyboard only: Tab to a row, Enter, type, Enter", async () => {
      const press = (...keys) =>
        app.page.driver.request("POST", app.page.path("/actions"), {
          actions: [{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
        });
      const TAB = "\uE004";
      const ENTER = "\uE007";
      const focused = () => app.page.execute(`const el = document.activeElement;
        return { testid: el.dataset.testid || el.tagName, index: el.dataset.index ?? null };`);
      await app.page.execute(`document.querySelector("[data-testid=toggle-hex]").focus();`);
      let at = await focused();
      for (let i = 0; i < 12 && at.testid !== "tag-table-row"; i++) {
        await press(TAB);
        at = await focused();
      }
      assert.deepEqual(at, { testid: "tag-table-row", index: "0" });
      // The ring a keyboard user follows: drawn round the row.
      saveScreenshot("main-keyboard-row-focus.png", await app.page.screenshot());
      const first = (await rows())[0].name;
      await press(ENTER);
      await waitUntil("document.activeElement === document.querySelector(\"[data-testid='write-value']\")", "the focused value field");
      const old = await fieldValue("write-value");
      await press("\uE010", ..."\uE003".repeat(old.length), ..."42");
      assert.equal(await fieldValue("write-value"), "42");
      await press(ENTER);
      await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
      await tagValueWait(first, "42", "the value written by keyboard");
      assert.equal(await lastLog("Write"), `Write 42 (dint) to ${first}`);
      assert.deepEqual(await focused(), { testid: "tag-table-row", index: "0" });
      // Escape closes the dialog as well, and the focus is back on the row
      await press(ENTER);
      await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the dialog again");
      await press("\uE00C");
      await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "Escape to close it");
      assert.deepEqual(await focused(), { testid: "tag-table-row", index: "0" });
    });
  });
});
