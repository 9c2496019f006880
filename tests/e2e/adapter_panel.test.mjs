// Adapter mode, the device panel window and the trend chart in the real program,
// driven like a user would on 127.0.0.1, with an independent EtherNet/IP client
// (st-ethernet-ip) writing to the simulator from outside.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { APP, ARTIFACTS, KEY, freePort, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const HERE = dirname(fileURLToPath(import.meta.url));
const WRITE_TAG = join(HERE, "../node/write_tag.js");
const run = promisify(execFile);

const MOTOR = "Program:Main.Motor1.";

const ADAPTER_ROWS = `Array.from(document.querySelectorAll("[data-testid=adapter-table-row]")).map((tr) => {
  const cell = (c) => tr.querySelector("td[data-column=" + c + "]").textContent;
  return { name: cell("name"), type: cell("type"), value: cell("value") };
})`;

const LOG_ROWS = `Array.from(document.querySelectorAll("[data-testid=log-row]")).map((row) => {
  const [, label, message] = Array.from(row.children).map((s) => s.textContent);
  return { label, message };
})`;

function saveScreenshot(name, png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}

// The independent client's write: {ok: true} or {error}.
async function clientWrite(port, tag, type, value) {
  try {
    const { stdout } = await run(process.execPath, [WRITE_TAG, String(port), "Main", tag, type, String(value)], { timeout: 20_000 });
    return JSON.parse(stdout);
  } catch (err) {
    return { error: `${err.message}\n${err.stdout ?? ""}` };
  }
}

describe("adapter mode, device panel and trend", () => {
  const app = useProgram({ before, after });
  let port = 0;
  let mainHandle = null;

  const q = (testId) => `document.querySelector("[data-testid='${testId}']")`;
  const text = (testId) => app.page.execute(`const el = ${q(testId)}; return el && el.textContent;`);
  const byTestId = (testId) => app.page.find(`[data-testid='${testId}']`);
  const click = async (testId) => app.page.click(await byTestId(testId));
  const rows = () => app.page.execute(`return ${ADAPTER_ROWS};`);
  const logRows = () => app.page.execute(`return ${LOG_ROWS};`);
  const fieldValue = (testId) => app.page.execute(`return ${q(testId)}.value;`);
  const typeInto = async (testId, value) => {
    const old = await fieldValue(testId);
    await app.page.sendKeys(await byTestId(testId), KEY.END + KEY.BACKSPACE.repeat(old.length) + value);
    assert.equal(await fieldValue(testId), value, `${testId} holds what was typed`);
  };

  const waitUntil = async (condition, what, timeoutMs = 30_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const state = await app.page.execute("return document.body.innerText.slice(0, 3000);").catch(() => "(no page)");
      saveScreenshot(`adapter-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the page shows ${state}`);
    }
  };
  const rowValue = (name, value) => `${ADAPTER_ROWS}.some((r) => r.name === ${JSON.stringify(name)} && r.value === ${JSON.stringify(value)})`;
  const logHas = (label, pattern) => `${LOG_ROWS}.some((r) => r.label === ${JSON.stringify(label)} && ${pattern}.test(r.message))`;

  // Picks a template as a user does: the select, then its option.
  const chooseTemplate = async (key) => {
    await click("sim-template");
    await app.page.click(await app.page.find(`[data-testid='sim-template'] option[value='${key}']`));
    await waitUntil(`${q("sim-template")}.value === ${JSON.stringify(key)}`, `the ${key} template`);
  };

  // A free port can be taken between the probe and the bind: try a few.
  // `served`: what the start line counts, as "12 tags and 1 structure tag".
  const startFromSidebar = async (served) => {
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      await typeInto("sim-port", String(port));
      const before = (await logRows()).length;
      await click("sim-start");
      await waitUntil(`${LOG_ROWS}.length > ${before} && /^Simulator (started|start failed)/.test(${LOG_ROWS}.at(-1).message)`, "the start's log line");
      const last = (await logRows()).at(-1).message;
      if (last === `Simulator started on port ${port} (${served})`) return;
      assert.match(last, /^Simulator start failed: /);
    }
    assert.fail("no free port for the simulator");
  };

  before(async () => {
    await app.page.waitFor(`${q("mode-adapter")}`);
    mainHandle = await app.page.windowHandle();
  });

  test("the motor template starts from the Adapter sidebar and its rows arrive after one refresh", async () => {
    await click("mode-adapter");
    await waitUntil(q("sim-start"), "the adapter sidebar");
    assert.equal(await text("adapter-table"), "Configure and start the server to view tags");
    saveScreenshot("adapter-1-stopped.png", await app.page.screenshot());
    await chooseTemplate("motor");
    assert.equal(await app.page.execute(`return ${q("sim-template-info")}.innerText;`), "ABB ACS880 VFD with speed, current, torque, temperature\n12 tags");
    await typeInto("sim-refresh", "300");
    await startFromSidebar("12 tags and 1 structure tag");

    assert.equal(await text("mode-adapter"), "Adapter ●");
    assert.equal(await app.page.execute(`return ${q("sim-port")}.disabled && ${q("sim-template")}.disabled;`), true);
    assert.equal(await text("sim-connect-hint"), `External clients can connect on port ${port} to read/write tags.`);
    await waitUntil(`${ADAPTER_ROWS}.length === 13`, "the motor's twelve points and its structure tag");
    const list = await rows();
    // The whole table: the twelve points of the template with their types, and its structure tag.
    const byName = (a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);
    const points = [
      ["Current", "REAL"],
      ["Frequency", "REAL"],
      ["Mode", "DINT"],
      ["Power", "REAL"],
      ["Runtime", "DINT"],
      ["Speed", "REAL"],
      ["SpeedReference", "REAL"],
      ["Status.Faulted", "BOOL"],
      ["Status.Overloaded", "BOOL"],
      ["Status.Running", "BOOL"],
      ["Temp", "REAL"],
      ["Torque", "REAL"],
    ].map(([name, type]) => [MOTOR + name, type]);
    assert.deepEqual(list.map((r) => r.name).sort(), [...points.map(([name]) => name), `${MOTOR}DriveInfo`].sort());
    assert.deepEqual(list.filter((r) => r.name !== `${MOTOR}DriveInfo`).map((r) => [r.name, r.type]).sort(byName), points.sort(byName));
    assert.deepEqual(list.find((r) => r.name === `${MOTOR}Mode`), { name: `${MOTOR}Mode`, type: "DINT", value: "2" });
    // The structure tag reads by its template, its instance bytes as they are.
    const driveInfo = list.find((r) => r.name === `${MOTOR}DriveInfo`);
    assert.equal(driveInfo.type, "STRUCT DriveInfo");
    assert.match(driveInfo.value, /^([0-9a-f]{2} ){15}[0-9a-f]{2}$/);
    // the sidebar counts as the start line: twelve points and the structure beside them
    assert.equal(await text("sim-tags-title"), "Tags (12) · Structures (1)");
    assert.equal(await text("status-connection"), `Simulator running on port ${port}`);
    // the top bar's button says what it does here
    assert.equal(await text("topbar-disconnect"), "Stop Simulator");
    saveScreenshot("adapter-2-running.png", await app.page.screenshot());
  });

  test("a write from the adapter table and one from an independent client show in the table and the log", async () => {
    // The structure row offers no write: no type of the dialog holds it.
    const structure = (await rows()).findIndex((r) => r.name === `${MOTOR}DriveInfo`);
    await app.page.click(await app.page.find(`[data-testid=adapter-table-row][data-index='${structure}'] td[data-column=name]`));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.page.execute(`return ${q("write-dialog")} === null;`), true, "no write dialog for the structure row");
    const index = (await rows()).findIndex((r) => r.name === `${MOTOR}SpeedReference`);
    await app.page.click(await app.page.find(`[data-testid=adapter-table-row][data-index='${index}'] td[data-column=name]`));
    await waitUntil(q("write-dialog"), "the write dialog");
    assert.equal(await text("write-address"), `${MOTOR}SpeedReference`);
    await typeInto("write-value", "1200");
    saveScreenshot("adapter-3-write-dialog.png", await app.page.screenshot());
    await click("write-submit");
    await waitUntil(`!${q("write-dialog")}`, "the dialog to close");
    await waitUntil(rowValue(`${MOTOR}SpeedReference`, "1200"), "the table's written value");
    await waitUntil(logHas("TX", `/^Write 1200 \\(real\\) to Program:Main\\.Motor1\\.SpeedReference$/`), "the write's log line");

    const wrote = await clientWrite(port, "Motor1.SpeedReference", "REAL", 1300);
    assert.deepEqual(wrote, { ok: true });
    await waitUntil(rowValue(`${MOTOR}SpeedReference`, "1300"), "the client's value in the table");
    // The client's visit reaches the log through the adapter's activity lines.
    await waitUntil(logHas("TX", "/SpeedReference/") + ` && ${LOG_ROWS}.filter((r) => r.label === "TX").length >= 2`, "the client's write in the log");
    saveScreenshot("adapter-4-client-write.png", await app.page.screenshot());
  });

  test("the device panel opens as a second window, once, and drives the simulator", async () => {
    await click("open-panel");
    let handles = [];
    for (let i = 0; i < 100 && handles.length < 2; i++) {
      handles = await app.page.windowHandles();
      if (handles.length < 2) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(handles.length, 2, "the panel window");
    // A second open focuses the panel instead of building another.
    await click("open-panel");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await app.page.windowHandles()).length, 2);

    const panel = handles.find((h) => h !== mainHandle);
    await app.page.switchTo(panel);
    await waitUntil("location.hash === '#/sim' && document.querySelector('[data-view=device-panel]')", "the panel's view");
    assert.equal(await app.page.execute("return document.title;"), "Tarnwick");
    const rect = await app.page.windowRect();
    assert.ok(Math.abs(rect.width - 440) <= 2 && rect.height >= 700, `panel size ${JSON.stringify(rect)}`);
    await waitUntil(q("group-sensors"), "the first tick");
    assert.equal(await text("panel-subtitle"), `CIP tags · listening :${port}`);
    assert.equal(await text("panel-footer-count"), "12 tags");
    assert.equal(await app.page.execute(`return ${q("mode-auto")}.getAttribute("aria-pressed");`), "true");
    saveScreenshot("panel-1-auto.png", await app.page.screenshot());
    // The dark colour set, forced, for a look at its contrast.
    await app.page.execute("document.documentElement.setAttribute('data-theme', 'dark');");
    saveScreenshot("panel-1-auto-dark.png", await app.page.screenshot());
    await app.page.execute("document.documentElement.removeAttribute('data-theme');");

    // Each mode button sets the simulator's Mode tag, as its own table holds it.
    await app.page.installHelper();
    const modeTag = async () => {
      const reply = await app.page.invoke("server_read_tags");
      assert.equal(reply.ok, true, reply.error);
      return reply.value.find(([name]) => name === `${MOTOR}Mode`)?.[2];
    };
    for (const [mode, value] of [["off", 0], ["hand", 1], ["auto", 2]]) {
      await click(`mode-${mode}`);
      await waitUntil(`${q(`mode-${mode}`)}.getAttribute("aria-pressed") === "true"`, `mode ${mode} in the next ticks`);
      if (mode === "off") saveScreenshot("panel-2-off.png", await app.page.screenshot());
      assert.deepEqual(await modeTag(), { Dint: value }, `the Mode tag after ${mode}`);
    }

    // Move speedRef to the middle of its slider (0..1800): speed follows in Auto.
    const speed = () => app.page.execute(`return parseFloat(${q("sensor-speed")}.children[1].textContent);`);
    const start = await speed();
    await app.page.click(await byTestId("slider-speedRef"));
    await waitUntil(`Math.abs(parseFloat(${q("setpoint-speedRef")}.children[0].children[1].textContent) - 900) <= 60`, "the new set-point");
    const target = await app.page.execute(`return parseFloat(${q("setpoint-speedRef")}.children[0].children[1].textContent);`);
    await waitUntil(`parseFloat(${q("sensor-speed")}.children[1].textContent) < ${(start + target) / 2}`, "speed moving toward speedRef", 30_000);
    saveScreenshot("panel-3-speedref.png", await app.page.screenshot());

    // The main window sees the set-point too.
    await app.page.switchTo(mainHandle);
    await waitUntil(`${ADAPTER_ROWS}.some((r) => r.name === "${MOTOR}SpeedReference" && Math.abs(parseFloat(r.value) - ${target}) <= 1)`, "the set-point in the main window");
    saveScreenshot("adapter-5-with-panel.png", await app.page.screenshot());
  });

  test("Stop in the panel closes it and the main window, showing the scanner, follows at once", async () => {
    // In scanner mode nothing refreshes the adapter's table: only the stop's own word can tell.
    await app.page.switchTo(mainHandle);
    await click("mode-scanner");
    assert.equal(await text("mode-adapter"), "Adapter ●");
    const panel = (await app.page.windowHandles()).find((h) => h !== mainHandle);
    await app.page.switchTo(panel);
    const stop = await byTestId("panel-stop");
    try {
      await app.page.click(stop);
    } catch (err) {
      // The click closes its own window, which may go before the driver answers.
      assert.match(String(err.message), /no such window/);
    }
    let handles = [];
    for (let i = 0; i < 100; i++) {
      handles = await app.page.windowHandles();
      if (handles.length === 1) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(handles, [mainHandle], "only the main window is left");
    await app.page.switchTo(mainHandle);
    await waitUntil(`document.querySelector("[data-testid=mode-adapter]").textContent === "Adapter" && ${LOG_ROWS}.at(-1).message === "Simulator stopped"`, "the stopped state in scanner mode", 30_000);
    await click("mode-adapter");
    assert.ok(await byTestId("sim-start"));
    assert.equal(await text("adapter-table"), "Configure and start the server to view tags");
    assert.equal(await text("mode-adapter"), "Adapter");
    const errors = (await logRows()).filter((r) => r.label === "✗");
    assert.deepEqual(errors, []);
    saveScreenshot("adapter-6-stopped-by-panel.png", await app.page.screenshot());
  });

  test("in scanner mode against the simulator, three trended tags draw three lines", async () => {
    // The motor's current, torque and temperature move in ranges of their own,
    // so their three lines lie apart.
    await startFromSidebar("12 tags and 1 structure tag");
    await click("mode-scanner");
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    const TAG_ROWS = `Array.from(document.querySelectorAll("[data-testid=tag-table-row]")).map((tr) => [tr.querySelector("td[data-column=name]").textContent, tr.querySelector("td[data-column=value]").textContent])`;
    await waitUntil(`${TAG_ROWS}.some(([n, v]) => n === "${MOTOR}Current" && v !== "—")`, "the polled motor tags");
    await typeInto("poll-rate", "200");
    const names = (await app.page.execute(`return ${TAG_ROWS};`)).map(([n]) => n);
    for (const tag of ["Current", "Torque", "Temp"]) {
      const i = names.indexOf(MOTOR + tag);
      assert.ok(i >= 0, `${tag} among ${names}`);
      await app.page.click(await app.page.find(`[data-testid=tag-table-row][data-index='${i}'] [data-testid=trend-toggle]`));
    }
    await app.page.execute(`window.__errs = [];
      addEventListener("error", (e) => __errs.push(String(e.message)));
      addEventListener("unhandledrejection", (e) => __errs.push(String(e.reason)));`);
    await click("pane-trend");
    await waitUntil(`document.querySelectorAll("[data-testid=trend-legend]").length === 3 && ${q("pane-trend")}.textContent === "Trend (3)"`, "three legend chips");
    await new Promise((r) => setTimeout(r, 2500));
    // Count the chart's pixels in each series colour.
    const colours = await app.page.execute(`
      const want = { "#3b82f6": [59, 130, 246], "#ef4444": [239, 68, 68], "#22c55e": [34, 197, 94] };
      const found = Object.fromEntries(Object.keys(want).map((k) => [k, 0]));
      for (const canvas of document.querySelectorAll("[data-testid=trend-canvas] canvas")) {
        const ctx = canvas.getContext("2d");
        if (!ctx || canvas.width === 0 || canvas.height === 0) continue;
        const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < data.length; i += 4) {
          for (const [k, [r, g, b]] of Object.entries(want)) {
            if (data[i + 3] > 200 && Math.abs(data[i] - r) < 12 && Math.abs(data[i + 1] - g) < 12 && Math.abs(data[i + 2] - b) < 12) found[k]++;
          }
        }
      }
      return found;`);
    saveScreenshot("trend-1-three-lines.png", await app.page.screenshot());
    const drawn = await app.page.execute(`const h = document.querySelector("[data-testid=trend-canvas]");
      return { host: h && [h.clientWidth, h.clientHeight], canvases: Array.from(h.querySelectorAll("canvas")).map((c) => [c.width, c.height]), errors: window.__errs };`);
    // The chart widget once threw at every paint under LANG=C and drew nothing.
    assert.deepEqual(drawn.errors, [], "no page errors while the chart draws");
    for (const [colour, pixels] of Object.entries(colours)) assert.ok(pixels > 50, `a line in ${colour}: ${JSON.stringify(colours)} ${JSON.stringify(drawn)}`);
  });
});
