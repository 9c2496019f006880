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

// The motor template's program-scoped names, which read alike up to their last member.
const MOTOR_NAMES = [
  "Program:Main.Motor1.StatusRunning",
  "Program:Main.Motor1.StatusFaulted",
  "Program:Main.Motor1.StatusOverloaded",
  "Program:Main.Motor1.Current",
  "Program:Main.Motor1.SpeedReference",
];
function motorPoints() {
  return MOTOR_NAMES.map((name, i) => ({
    key: `m${i}`, name, data_type: "real", element_count: 1, base: 10 + i, variance: 2, noise: 0.5, period_ms: 4000, writable: true, is_bool: false,
  }));
}

// Whether a shown name (a bdi) clips any of its text, in its box or in one of its runs.
const CLIPPED = `((b) => [b, ...b.children].some((el) => el.scrollWidth > el.clientWidth + 1))`;
// What shows of each name in the table (then the sidebar): the runs kept while the
// rest gives way, whether those are whole, and whether anything is cut.
const NAME_CUTS = `Array.from(document.querySelectorAll("[data-testid=tag-table-row] td[data-column=name] bdi, [data-testid=tag-list-item] bdi")).map((b) => {
  const kept = Array.from(b.querySelectorAll(".cut-differs, .cut-last"));
  return { name: b.title, kept: kept.map((r) => r.textContent).join(""), keptWhole: kept.every((r) => r.scrollWidth <= r.clientWidth + 1),
           cut: ${CLIPPED}(b), where: b.closest("[data-testid=tag-list-item]") ? "sidebar" : "table" };
})`;

// A conveyor's stations: names that read alike but in the middle, names unlike
// them (listed by name, one comes right after the last station: the line's
// member tells the two apart too, but only those two), and tags the trend
// cannot draw (text, raw bytes).
const STATION = (line, n, member) => `Program:Main.Conveyor_Line_${line}.Station_${n}.${member}`;
const STATION_NAMES = [12, 13, 14, 15].map((n) => STATION("A", n, "RunFeedback"));
const UNLIKE = [["Program:Main.LineSpeed", "real"], ["Program:Main.ShiftCount", "dint"]];
const UNDRAWABLE = [
  [STATION("A", 12, "OperatorNote"), "string"],
  [STATION("A", 12, "FaultWord"), "dword"],
  [STATION("A", 12, "CycleCount"), "lint"],
];
function stationPoints() {
  // not writable, so the simulator moves them
  const point = (key, name, data_type, base, variance) => ({
    key, name, data_type, element_count: 1, base, variance, noise: variance / 4, period_ms: 6000, writable: false, is_bool: false,
  });
  const unlike = ([name, type], i) => point(`n${i}`, name, type, 500 + i, 0);
  return [
    unlike(UNLIKE[0], 0),
    ...STATION_NAMES.map((name, i) => point(`s${i}`, name, "real", 40 + 15 * i, 5 + i)),
    unlike(UNLIKE[1], 1),
    ...UNDRAWABLE.map(([name, type], i) => point(`u${i}`, name, type, 1000 + i, 0)),
  ];
}

// Where the member that tells a station from its alike neighbours (".Station_12")
// is drawn, from its text's own boxes, against every box that clips it (its
// run, the name, the cell, the table or the sidebar) and the window.
const STATION_MEMBERS_SHOWN = `Array.from(document.querySelectorAll("[data-testid=tag-table-row] td[data-column=name] bdi, [data-testid=tag-list-item] bdi"))
  .filter((b) => b.title.endsWith(".RunFeedback"))
  .map((b) => {
    const member = /\\.Station_\\d+/.exec(b.title)[0];
    const at = b.textContent.indexOf(member);
    const range = document.createRange();
    const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
    let offset = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const end = offset + n.data.length;
      if (at >= offset && at < end) range.setStart(n, at - offset);
      if (at + member.length <= end) { range.setEnd(n, at + member.length - offset); break; }
      offset = end;
    }
    const glyphs = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    const box = glyphs.length === 0 ? null : { left: Math.min(...glyphs.map((r) => r.left)), right: Math.max(...glyphs.map((r) => r.right)) };
    let clippedBy = box ? null : "nothing drawn";
    const view = { left: 0, right: innerWidth, name: "the window" };
    const clips = [view];
    for (let el = range.startContainer.parentElement; el && el !== document.body; el = el.parentElement) {
      if (getComputedStyle(el).overflowX === "visible") continue;
      const r = el.getBoundingClientRect();
      clips.push({ left: r.left + el.clientLeft, right: r.left + el.clientLeft + el.clientWidth, name: el.className || el.dataset.testid || el.tagName });
    }
    for (const c of clips) if (!clippedBy && (box.left < c.left - 0.5 || box.right > c.right + 0.5)) clippedBy = c.name;
    return { name: b.title, member, where: b.closest("[data-testid=tag-list-item]") ? "sidebar" : "table", box, clippedBy };
  })`;

// WebDriver key codes used by the keyboard walks.
const KEYS = { TAB: "\uE004", ENTER: "\uE007", ESCAPE: "\uE00C", HOME: "\uE011", END: "\uE010", UP: "\uE013", DOWN: "\uE015", LEFT: "\uE012", RIGHT: "\uE014" };

describe("main window, scanner side, against the simulator", () => {
  const app = useProgram({ before, after });
  let port = 0;

  const { text, byTestId, click, fieldValue, typeInto } = testIdHelpers(app);
  const rows = () => app.page.execute(`return ${TABLE_ROWS};`);
  const logMessages = async () => (await app.page.execute(`return ${LOG_ROWS};`)).map((r) => r.message);

  // On a time-out the message carries what the page shows, and a screenshot is kept.
  const waitUntil = async (condition, what, timeoutMs = 30_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const state = await app.page.execute(`const area = document.querySelector("[data-testid=comm-log]")?.lastElementChild;
        return { rows: ${TABLE_ROWS}, log: ${LOG_ROWS}.map((r) => r.label + " " + r.message),
        logScroll: area && [area.scrollTop, area.scrollHeight, area.clientHeight],
        status: document.querySelector("[data-testid=status-bar]").textContent, width: innerWidth };`);
      saveScreenshot(`main-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the page shows ${JSON.stringify(state, null, 1)}`);
    }
  };

  // The mouse pressed on an element, moved to `to` (a pointer move's origin and offset) and released.
  const dragFrom = (element, to) =>
    app.page.driver.request("POST", app.page.path("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": element }, x: 0, y: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", duration: 100, ...to },
        { type: "pointerUp", button: 0 },
      ] }],
    });
  const tableRow = (name) => rows().then((list) => list.find((r) => r.name === name));
  const lastLog = async (prefix) => (await logMessages()).filter((m) => m.startsWith(prefix)).at(-1);
  const polls = async () => Number((await text("status-polls")).replace(/\D/g, ""));
  // Enter on a refused value, then Cancel: the log still holds only the write an earlier test sent.
  const enterThenCancelSendsNothing = async () => {
    await app.page.sendKeys(await byTestId("write-value"), "\uE007");
    await click("write-cancel");
    await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
    const log = await app.page.execute(`return ${LOG_ROWS};`);
    assert.deepEqual(log.filter((r) => r.label === "TX" || r.message.startsWith("Write failed")).map((r) => r.message), [
      "Write -3.25 (real) to Program:Main.Tag2",
    ]);
  };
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

  const press = (...keys) =>
    app.page.driver.request("POST", app.page.path("/actions"), {
      actions: [{ type: "key", id: "keyboard", actions: keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
  const focused = () => app.page.execute(`const el = document.activeElement;
    return { testid: el.dataset.testid || el.tagName, index: el.dataset.index ?? null, text: el.textContent };`);
  const nameWidth = () => app.page.execute(`return Math.round(document.querySelector("[data-testid=tag-table] th[data-column=name]").getBoundingClientRect().width);`);
  // The page in each set, forced by data-theme (the system's preference here is light).
  const themedScreenshots = async (name) => {
    try {
      for (const theme of ["dark", "light"]) {
        await app.page.execute(`document.documentElement.setAttribute("data-theme", "${theme}");`);
        await sleep(800);
        saveScreenshot(`${name}-${theme}.png`, await app.page.screenshot());
      }
    } finally {
      await app.page.execute(`document.documentElement.removeAttribute("data-theme");`);
    }
  };
  // The simulator started anew with `points`, and the form connected to it until every point reads.
  const connectToPoints = async (points, what) => {
    // The device of the suite before may have gone, and the session with it, between a look and a click.
    await app.page.execute(`document.querySelector("[data-testid='disconnect-button']")?.click();`);
    await waitUntil("document.querySelector(\"[data-testid='connect-button']\")", "the form to offer Connect");
    const stop = await app.page.invoke("sim_stop", {});
    assert.equal(stop.ok, true, stop.error);
    await startSim(points);
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    await waitUntil(`${TABLE_ROWS}.length === ${points.length} && ${TABLE_ROWS}.every((r) => r.value !== "—")`, what);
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
    await enterThenCancelSendsNothing();
    assert.equal((await tableRow("Program:Main.Tag1")).value, "0");
  });

  test("a STRING over 82 bytes is refused in the dialog with its size in bytes and nothing is sent", async () => {
    await clickRow(0);
    await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
    await app.page.click(await app.page.find("[data-testid='write-type'] option[value='string']"));
    await typeInto("write-value", "x".repeat(90));
    assert.equal(await text("write-problem"), "Too long for STRING (90 bytes, at most 82)");
    assert.equal(await app.page.execute(`return document.querySelector("[data-testid='write-submit']").disabled;`), true);
    saveScreenshot("main-write-string-too-long.png", await app.page.screenshot());
    await enterThenCancelSendsNothing();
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
      // a typed poll rate is one line, not one per keystroke
      assert.ok(shown.length >= (filter === "all" ? 8 : 1), `${filter}: ${JSON.stringify(shown)}`);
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
    // the eight rows of before and the two export lines
    await waitUntil(`${LOG_ROWS}.length >= 10`, "every row again");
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
    // A name is cut where its box or one of its runs clips its text.
    const LAYOUT = `(() => {
      const table = document.querySelector("[data-testid=tag-table]").getBoundingClientRect();
      const rows = Array.from(document.querySelectorAll("[data-testid=tag-table-row]")).map((tr) => {
        const box = (c) => tr.querySelector("td[data-column=" + c + "]").getBoundingClientRect();
        const name = tr.querySelector("td[data-column=name] bdi");
        return { name: name.textContent, title: name.title, cut: ${CLIPPED}(name),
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
        .map((b) => ({ title: b.title, cut: ${CLIPPED}(b), inside: b.getBoundingClientRect().right <= document.querySelector("[data-testid=sidebar]").getBoundingClientRect().right }));`);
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
      const drag = (y) => dragFrom(handle, { origin: "viewport", x: 600, y });
      const height = await app.page.execute("return innerHeight;");
      await drag(height - 2);
      // The drag's last move lands with the page's next render, which a loaded machine may delay.
      await waitUntil(`(() => { const p = ${pane}; return p.handle && p.log && p.logTabs; })()`, "the pane after the drag down");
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
      const tableEnd = "document.querySelector(\"[data-testid=tag-table]\").parentElement.getBoundingClientRect().bottom";
      await waitUntil(`${tableEnd} < 420`, "the table's edge back up");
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

  describe("the page as a working tool, with the motor template's names", () => {
    before(() => connectToPoints(motorPoints(), "the motor tags"));

    test("alike names keep the member that tells them apart in view, in the table and the sidebar", async () => {
      const cuts = await app.page.execute(`return ${NAME_CUTS};`);
      const statuses = cuts.filter((c) => c.name.includes(".Status"));
      assert.equal(statuses.length, 6, JSON.stringify(cuts));
      for (const c of statuses) assert.ok(c.kept === c.name.slice(c.name.lastIndexOf(".")) && c.keptWhole, JSON.stringify(c));
      await themedScreenshots("main-motor-names-1280");
    });

    test("a column dragged by its header edge keeps its width across polls and a reconnect; a double click fits it", async () => {
      assert.equal(await nameWidth(), 200);
      // Found anew for each drag: a reconnect draws the table's header again.
      const drag = async (dx) => dragFrom(await byTestId("tag-table-resize-name"), { origin: "pointer", x: dx, y: 0 });
      await drag(120);
      const dragged = await nameWidth();
      assert.ok(Math.abs(dragged - 320) <= 3, `dragged to ${dragged}`);
      assert.equal(await app.page.execute(`return document.querySelector("[data-testid=tag-table] th[aria-sort]");`), null, "the drag sorted nothing");
      const before = await polls();
      await waitUntil(`Number(document.querySelector("[data-testid=status-polls]").textContent.replace(/\\D/g, "")) >= ${before + 2}`, "two more polls");
      assert.equal(await nameWidth(), dragged);
      await click("disconnect-button");
      await waitUntil("document.querySelector(\"[data-testid='connect-button']\")", "Connect again");
      await click("connect-button");
      await waitUntil(`${TABLE_ROWS}.length === ${MOTOR_NAMES.length}`, "the tags after the reconnect");
      assert.equal(await nameWidth(), dragged);
      saveScreenshot("main-column-dragged.png", await app.page.screenshot());
      // narrowed, the names are cut; a double click on the edge shows them whole
      // The width and the cuts land with the page's next render, which a loaded machine may delay.
      await drag(-200);
      const tableCut = (every) => `${NAME_CUTS}.filter((c) => c.where === "table").every((c) => ${every ? "" : "!"}c.cut)`;
      await waitUntil(tableCut(true), `names cut at the narrow width (${await nameWidth()} px)`);
      await app.page.execute(`const el = document.querySelector("[data-testid=tag-table-resize-name]");
        el.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));`);
      await waitUntil(tableCut(false), "names whole after the double click", 30_000);
    });

    test("keyboard only: the table is one Tab stop walked by the arrows; the sidebar's entries show their rows", async () => {
      await app.page.execute(`document.querySelector("[data-testid=toggle-hex]").focus();`);
      await press(KEYS.TAB);
      const first = await focused();
      assert.deepEqual([first.testid, first.index], ["tag-table-row", "0"]);
      await press(KEYS.DOWN, KEYS.DOWN);
      assert.equal((await focused()).index, "2");
      await press(KEYS.END);
      assert.equal((await focused()).index, String(MOTOR_NAMES.length - 1));
      await press(KEYS.HOME);
      assert.equal((await focused()).index, "0");
      saveScreenshot("main-keyboard-table-walk.png", await app.page.screenshot());
      // the row's Add, reached from the row, and back
      await press(KEYS.RIGHT);
      assert.equal((await focused()).testid, "trend-toggle");
      saveScreenshot("main-keyboard-row-add.png", await app.page.screenshot());
      await press(KEYS.ENTER);
      await waitUntil(`document.activeElement.textContent === "Remove"`, "the tag on the trend");
      await press(KEYS.LEFT);
      assert.equal((await focused()).testid, "tag-table-row");
      // one Tab leaves the table: the rows are not stops of their own
      await press(KEYS.TAB);
      const after = await focused();
      assert.notEqual(after.testid, "tag-table-row");
      assert.notEqual(after.testid, "trend-toggle");
      // the sidebar: one stop, arrows between entries, Enter shows the tag's row
      await app.page.execute(`document.querySelector("[data-testid=browse-button]").focus();`);
      await press(KEYS.TAB);
      assert.deepEqual([(await focused()).testid, (await focused()).index], ["tag-list-item", "0"]);
      await press(KEYS.DOWN, KEYS.DOWN, KEYS.DOWN);
      const entry = await app.page.execute(`return document.activeElement.querySelector("bdi").title;`);
      await press(KEYS.ENTER);
      const shown = await focused();
      assert.equal(shown.testid, "tag-table-row");
      assert.equal((await rows())[Number(shown.index)].name, entry);
      saveScreenshot("main-keyboard-sidebar-shows-row.png", await app.page.screenshot());
      // and Enter there opens its write dialog, with the whole name
      await press(KEYS.ENTER);
      await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
      assert.equal(await text("write-address"), entry);
      await press(KEYS.ESCAPE);
      await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
    });

    test("keyboard only: the log and the packet list are each one Tab stop walked by the arrows, Home and End", async () => {
      const RING_SHOWN = `const el = document.activeElement; return el.matches(":focus-visible") && getComputedStyle(el).outlineStyle !== "none";`;
      const stops = (list) => app.page.execute(`return document.querySelectorAll("[data-testid=${list}] [data-row][tabindex='0']").length;`);
      const count = (row) => app.page.execute(`return document.querySelectorAll("[data-testid=${row}]").length;`);
      // The log draws only the rows near its view; each carries its place among those shown.
      const lastLogRow = () => app.page.execute(`return [...document.querySelectorAll("[data-testid=log-row]")].pop().dataset.index;`);
      // the log: one stop after its header's buttons, walked by the keys, left by one Tab
      assert.ok((await count("log-row")) > 5, "log lines to walk");
      assert.equal(await stops("log-entries"), 1);
      await app.page.execute(`document.querySelector("[data-testid=log-export]").focus();`);
      await press(KEYS.TAB);
      assert.equal((await focused()).testid, "log-row");
      await press(KEYS.HOME, KEYS.DOWN, KEYS.DOWN);
      assert.equal((await focused()).index, "2");
      await press(KEYS.END);
      const last = Number(await lastLogRow());
      assert.equal((await focused()).index, String(last));
      await press(KEYS.UP);
      assert.equal((await focused()).index, String(last - 1));
      assert.equal(await app.page.execute(RING_SHOWN), true, "the focused log row draws its focus ring");
      await themedScreenshots("main-keyboard-log-walk");
      await press(KEYS.TAB);
      assert.notEqual((await focused()).testid, "log-row");
      assert.equal(await stops("log-entries"), 1);

      // the packet list, in its dialog: one stop, walked likewise, Enter opens a frame's bytes
      await click("tool-packets");
      await waitUntil(`document.querySelectorAll("[data-testid=packet-row]").length >= 6`, "captured frames");
      assert.equal(await stops("packet-list"), 1);
      await app.page.execute(`document.querySelector("[data-testid=packet-close]").focus();`);
      await press(KEYS.TAB);
      assert.deepEqual([(await focused()).testid, (await focused()).index], ["packet-row", "0"]);
      await press(KEYS.DOWN, KEYS.DOWN);
      assert.equal((await focused()).index, "2");
      const before = await count("packet-row");
      await press(KEYS.END);
      assert.ok(Number((await focused()).index) >= before - 1, `End reached ${(await focused()).index} of ${before}`);
      await press(KEYS.HOME, KEYS.DOWN, KEYS.ENTER);
      await waitUntil(`document.querySelector("[data-testid=packet-expanded]")`, "the frame's hex dump");
      assert.deepEqual([(await focused()).testid, (await focused()).index], ["packet-row", "1"]);
      // the open bytes lie under the row; the walk goes on past them
      await press(KEYS.DOWN);
      assert.equal((await focused()).index, "2");
      assert.equal(await app.page.execute(RING_SHOWN), true, "the focused packet row draws its focus ring");
      await themedScreenshots("main-keyboard-packet-walk");
      await press(KEYS.ESCAPE);
      await waitUntil(`!document.querySelector("[data-testid=packet-logger]")`, "the packet logger to close");
    });

    test("keyboard only: Disconnect and Connect hand the focus on in the web view, never to the body", async () => {
      await app.page.execute(`document.querySelector("[data-testid=disconnect-button]").focus();`);
      await press(KEYS.ENTER);
      await waitUntil(`document.querySelector("[data-testid=connect-button]")`, "Connect");
      assert.equal((await focused()).testid, "connect-button");
      await press(KEYS.ENTER);
      await waitUntil(`document.querySelector("[data-testid=disconnect-button]")`, "Disconnect");
      assert.equal((await focused()).testid, "disconnect-button");
      await waitUntil(`${TABLE_ROWS}.length === ${MOTOR_NAMES.length} && ${TABLE_ROWS}.every((r) => r.value !== "—")`, "the motor tags again");
    });

    test("the log follows its newest line after the pane is resized, and stays put while scrolled up", async () => {
      const AREA = `document.querySelector("[data-testid=comm-log]").lastElementChild`;
      const atEnd = `(() => { const a = ${AREA}; return a.scrollHeight - a.scrollTop - a.clientHeight <= 4; })()`;
      const newLines = async () => {
        const count = (await logMessages()).length;
        await click("browse-button");
        await waitUntil(`${LOG_ROWS}.length >= ${count + 2}`, "the browse's lines");
      };
      // The keyboard walk before may have left the view off its end, which stops the following: back to the end.
      await app.page.execute(`const a = ${AREA}; a.dispatchEvent(new WheelEvent("wheel")); a.scrollTop = a.scrollHeight;`);
      await waitUntil(atEnd, "the log back at its end");
      await sleep(100);
      await newLines();
      await waitUntil(atEnd, "the log at its end");
      // the entries area scrolls: more lines than it shows
      assert.equal(await app.page.execute(`const a = ${AREA}; return getComputedStyle(a).overflowY === "auto" && a.scrollHeight > a.clientHeight + 100;`), true);
      // the pane made lower and higher again by the table's edge
      const handle = await byTestId("table-handle");
      await dragFrom(handle, { origin: "pointer", x: 0, y: 150 });
      await dragFrom(handle, { origin: "pointer", x: 0, y: -100 });
      await newLines();
      await waitUntil(atEnd, "the log following after the resize");
      // scrolled up by the user: new lines leave the view where it is
      await app.page.execute(`const a = ${AREA}; a.dispatchEvent(new WheelEvent("wheel")); a.scrollTop = 0;`);
      await sleep(100);
      await newLines();
      await sleep(300);
      assert.equal(await app.page.execute(`return ${AREA}.scrollTop;`), 0);
      // back at the end, it follows again
      await app.page.execute(`const a = ${AREA}; a.dispatchEvent(new WheelEvent("wheel")); a.scrollTop = a.scrollHeight;`);
      await sleep(100);
      await newLines();
      await waitUntil(atEnd, "the log following again");
    });

    test("the write dialog shows a long target whole, wrapped", async () => {
      await clickRowNamed(MOTOR_NAMES[2]);
      await waitUntil("document.querySelector(\"[data-testid='write-dialog']\")", "the write dialog");
      const chip = await app.page.execute(`const el = document.querySelector("[data-testid=write-address]");
        const form = document.querySelector("[data-testid=write-dialog]").getBoundingClientRect(), box = el.getBoundingClientRect();
        return { text: el.textContent, whole: el.scrollWidth <= el.clientWidth + 1, inside: box.right <= form.right && box.left >= form.left };`);
      assert.deepEqual(chip, { text: MOTOR_NAMES[2], whole: true, inside: true });
      saveScreenshot("main-write-dialog-long-name.png", await app.page.screenshot());
      await click("write-cancel");
      await waitUntil("!document.querySelector(\"[data-testid='write-dialog']\")", "the dialog to close");
    });

    test("at 700 px the narrow layout reaches HEX, the Objects view and the trend", async () => {
      const rect = await app.page.windowRect();
      try {
        await app.page.setWindowSize(700, rect.height);
        await waitUntil("innerWidth === 700 && document.querySelector(\"[data-testid='compact-tab-trend']\")", "the narrow layout");
        await click("compact-tab-data");
        await waitUntil("document.querySelector(\"[data-testid='toggle-hex']\") && document.querySelector(\"[data-testid='toggle-objects']\")", "the toolbar in the data tab");
        // "Remove" fits its column at the narrow layout's button size
        const toggle = await app.page.execute(`const b = Array.from(document.querySelectorAll("[data-testid=trend-toggle]")).find((x) => x.textContent === "Remove");
          const cell = b.closest("td").getBoundingClientRect(), box = b.getBoundingClientRect();
          return { whole: b.scrollWidth <= b.clientWidth + 1, inside: box.right <= cell.right + 0.5 };`);
        assert.deepEqual(toggle, { whole: true, inside: true });
        await themedScreenshots("main-narrow-700-data");
        await click("toggle-objects");
        await waitUntil("document.querySelector(\"[data-testid='object-tree']\")", "the Objects view");
        saveScreenshot("main-narrow-700-objects.png", await app.page.screenshot());
        await click("toggle-objects");
        await click("compact-tab-trend");
        await waitUntil("document.querySelector(\"[data-testid='trend-pane'] canvas\")", "the trend chart");
        await sleep(1500);
        saveScreenshot("main-narrow-700-trend.png", await app.page.screenshot());
        await click("compact-tab-connect");
        await click("mode-adapter");
        assert.equal(await text("compact-tab-connect"), "Simulator");
        saveScreenshot("main-narrow-700-adapter.png", await app.page.screenshot());
        await click("mode-scanner");
      } finally {
        await app.page.setWindowSize(rect.width, rect.height);
      }
      await waitUntil(`innerWidth === ${rect.width} && document.querySelector("[data-testid=sidebar]")`, "the wide layout again");
      // the wide trend, light and dark
      await click("pane-trend");
      await waitUntil("document.querySelector(\"[data-testid='trend-pane'] canvas\")", "the wide trend");
      await sleep(1000);
      await themedScreenshots("main-wide-trend");
      await click("pane-log");
    });
  });
  describe("names that differ in the middle, and the trend with long titles", () => {
    // Each shown entry's kept text, in the list's order, where it is.
    const keptOf = async (where) => (await app.page.execute(`return ${NAME_CUTS};`)).filter((c) => c.where === where);
    // The table's cells against its box and the window.
    const VALUE_IN_VIEW = `(() => {
      const box = document.querySelector("[data-testid=tag-table]").getBoundingClientRect();
      return Array.from(document.querySelectorAll("[data-testid=tag-table-row] td[data-column=value]")).every((td) => {
        const r = td.getBoundingClientRect();
        return r.width >= 60 && r.right <= Math.min(box.right, innerWidth) + 0.5;
      });
    })()`;

    before(() => connectToPoints(stationPoints(), "the station tags"));

    // The member that tells each alike name apart is drawn whole, wherever a name is cut.
    const assertStationMembersShown = async (wheres, width) => {
      const shown = await app.page.execute(`return ${STATION_MEMBERS_SHOWN};`);
      for (const where of wheres) {
        const here = shown.filter((s) => s.where === where);
        assert.equal(here.length, STATION_NAMES.length, `${where} ${width}: ${JSON.stringify(shown)}`);
        for (const s of here) assert.equal(s.clippedBy, null, `${where} ${width}: ${s.member} of ${s.name} is cut: ${JSON.stringify(s)}`);
      }
    };

    const assertAlikeNamesApart = (cuts, where) => {
      const stations = cuts.filter((c) => c.name.endsWith(".RunFeedback"));
      assert.equal(stations.length, STATION_NAMES.length, `${where}: ${JSON.stringify(cuts)}`);
      for (const c of stations) {
        assert.ok(c.cut, `${where}: ${c.name} is cut at this width`);
        assert.ok(c.keptWhole && /\.Station_1\d\.RunFeedback$/.test(c.kept), `${where}: ${JSON.stringify(c)}`);
      }
      // what stays in view tells every row from the rows beside it
      for (let i = 1; i < stations.length; i++) assert.notEqual(stations[i].kept, stations[i - 1].kept, where);
    };

    test("alike names keep the members that tell them apart in the table and the sidebar; focus shows a name whole", async () => {
      const edge = await byTestId("tag-table-resize-name");
      // back to the column's own width whatever the suites before set
      await dragFrom(edge, { origin: "pointer", x: 200 - (await nameWidth()), y: 0 });
      await waitUntil(`Math.round(document.querySelector("[data-testid=tag-table] th[data-column=name]").getBoundingClientRect().width) === 200`, "the name column at 200 px");
      assertAlikeNamesApart(await keptOf("table"), "table");
      assertAlikeNamesApart(await keptOf("sidebar"), "sidebar");
      await assertStationMembersShown(["table", "sidebar"], "at 1280 px");
      await themedScreenshots("main-alike-names-1280");

      // a row reached by keyboard shows its whole name, wrapped in its cell
      const WHOLE = `((b) => ({ name: b.title, clipped: [b, ...b.children].some((el) => el.scrollWidth > el.clientWidth + 1) || b.scrollHeight > b.clientHeight + 1 }))`;
      await app.page.execute(`document.querySelector("[data-testid=toggle-hex]").focus();`);
      await press(KEYS.TAB, KEYS.DOWN);
      await waitUntil(`(() => { const b = document.activeElement.querySelector("td[data-column=name] bdi"); return b && !${WHOLE}(b).clipped; })()`, "the focused row's whole name");
      const shown = await app.page.execute(`const name = (tr) => tr.querySelector("td[data-column=name] bdi");
        const b = name(document.activeElement);
        return { ...${WHOLE}(b), taller: b.getBoundingClientRect().height / name(document.querySelector("[data-testid=tag-table-row]:not(:focus)")).getBoundingClientRect().height };`);
      assert.equal(shown.clipped, false, JSON.stringify(shown));
      assert.ok(shown.taller >= 1.8, `the whole name wraps: ${JSON.stringify(shown)}`);
      saveScreenshot("main-alike-names-1280-focused.png", await app.page.screenshot());
      // and so does a sidebar entry
      await app.page.execute(`document.querySelector("[data-testid=browse-button]").focus();`);
      await press(KEYS.TAB, KEYS.DOWN, KEYS.DOWN, KEYS.DOWN);
      await waitUntil(`(() => { const b = document.activeElement.querySelector("bdi"); return b && !${WHOLE}(b).clipped; })()`, "the focused entry's whole name");
      const entry = await app.page.execute(`return ${WHOLE}(document.activeElement.querySelector("bdi"));`);
      assert.equal(entry.clipped, false, JSON.stringify(entry));
      saveScreenshot("main-alike-names-1280-sidebar-focused.png", await app.page.screenshot());
    });

    test("a name column widened at 1280 px gives way at 700 px so Value stays in view, and the cut still tells the rows apart", async () => {
      const edge = await byTestId("tag-table-resize-name");
      // widened by 300 px: room to spare at 1280 px, whether or not a scroll bar takes its share
      await dragFrom(edge, { origin: "pointer", x: 300, y: 0 });
      await waitUntil(`Math.round(document.querySelector("[data-testid=tag-table] th[data-column=name]").getBoundingClientRect().width) >= 490`, "the widened name column");
      assert.equal(await app.page.execute(`return ${VALUE_IN_VIEW};`), true);
      const rect = await app.page.windowRect();
      try {
        await app.page.setWindowSize(700, rect.height);
        await waitUntil("innerWidth === 700 && document.querySelector(\"[data-testid='compact-tab-data']\")", "the narrow layout");
        await click("compact-tab-data");
        await waitUntil(`${TABLE_ROWS}.length === ${stationPoints().length} && ${VALUE_IN_VIEW}`, "Value in view at 700 px");
        const narrow = await app.page.execute(`const box = document.querySelector("[data-testid=tag-table]");
          return { scrolls: box.scrollWidth > box.clientWidth + 1, name: Math.round(box.querySelector("th[data-column=name]").getBoundingClientRect().width) };`);
        assert.equal(narrow.scrolls, false, JSON.stringify(narrow));
        assert.ok(narrow.name < 490 && narrow.name >= 200, JSON.stringify(narrow));
        // the names are cut there, and still apart
        assertAlikeNamesApart(await keptOf("table"), "table at 700 px");
        await assertStationMembersShown(["table"], "at 700 px");
        await themedScreenshots("main-alike-names-700");
        await click("compact-tab-connect");
      } finally {
        await app.page.setWindowSize(rect.width, rect.height);
      }
      await waitUntil(`innerWidth === ${rect.width} && document.querySelector("[data-testid=sidebar]")`, "the wide layout again");
      // the width chosen at 1280 px is there again
      await waitUntil(`Math.round(document.querySelector("[data-testid=tag-table] th[data-column=name]").getBoundingClientRect().width) >= 490`, "the widened name column again");
      await dragFrom(await byTestId("tag-table-resize-name"), { origin: "pointer", x: 200 - (await nameWidth()), y: 0 });
    });

    test("text and raw-byte tags are refused where they were added; long titles stay off the plot", async () => {
      await click("pane-trend");
      const rowIndex = async (name) => (await rows()).findIndex((r) => r.name === name);
      const toggleOf = async (name) => app.page.find(`[data-testid=tag-table-row][data-index='${await rowIndex(name)}'] [data-testid=trend-toggle]`);
      for (const [name, type] of UNDRAWABLE) {
        await app.page.click(await toggleOf(name));
        const REASON = `Array.from(document.querySelectorAll("[data-testid=trend-refusal]")).find((r) => r.closest("tr").querySelector("td bdi").title === ${JSON.stringify(name)})`;
        await waitUntil(REASON, `the reason for ${type}`);
        const told = await app.page.execute(`const why = ${REASON}, box = why.getBoundingClientRect();
          const row = why.closest("tr").getBoundingClientRect(), table = document.querySelector("[data-testid=tag-table]").getBoundingClientRect();
          return { text: why.textContent, row: why.closest("tr").querySelector("td bdi").title,
                   inRow: box.top >= row.top - 4 && box.bottom <= row.bottom + 4, inView: box.left >= table.left && box.right <= table.right,
                   oneLine: box.height < 24 };`);
        assert.deepEqual(told, {
          text: `${type.toUpperCase()} ${type === "string" ? "holds text" : "comes as raw bytes"}; the trend draws numbers only`,
          row: name, inRow: true, inView: true, oneLine: true,
        });
        if (type === "dword") saveScreenshot("main-trend-refused-dword.png", await app.page.screenshot());
      }
      assert.equal(await text("pane-trend"), "Trend");
      for (const name of STATION_NAMES.slice(0, 3)) await app.page.click(await toggleOf(name));
      await waitUntil(`document.querySelectorAll("[data-testid=trend-legend]").length === 3 && document.querySelector("[data-testid='trend-pane'] canvas")`, "three legend chips");
      // the legend tells the alike titles apart
      const legend = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid=trend-legend] bdi")).map((b) =>
        Array.from(b.querySelectorAll(".cut-differs, .cut-last")).map((r) => r.textContent).join(""));`);
      assert.deepEqual(legend, [".Station_12.RunFeedback", ".Station_13.RunFeedback", ".Station_14.RunFeedback"]);
      await sleep(8000);
      await themedScreenshots("main-trend-long-titles");
      await click("pane-log");
    });
  });
});
