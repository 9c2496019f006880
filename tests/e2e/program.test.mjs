// The real program through WebKitWebDriver: its embedded page, the command
// bridge and the shell's services as the page meets them.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, ARTIFACTS, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

describe("program", () => {
  const app = useProgram({ before, after });

  test("the page loads from the embedded files with its script and stylesheet", async () => {
    await app.page.waitFor("document.getElementById('root') && document.getElementById('root').childElementCount > 0");
    const facts = await app.page.execute(`
      const script = document.querySelector("script[type=module]");
      const sheet = document.querySelector("link[rel=stylesheet]");
      return {
        href: location.href,
        title: document.title,
        script: script && script.src,
        sheet: sheet && sheet.href,
        rules: Array.from(document.styleSheets).reduce((n, s) => n + s.cssRules.length, 0),
        accent: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
      };`);
    assert.equal(facts.href, "tarnwick://localhost/index.html");
    assert.equal(facts.title, "Tarnwick");
    assert.match(facts.script, /^tarnwick:\/\/localhost\/assets\/.+\.js$/);
    assert.match(facts.sheet, /^tarnwick:\/\/localhost\/assets\/.+\.css$/);
    assert.ok(facts.rules > 0, "stylesheet rules");
    // the theme's accent: the dark set's, or the light set's as the system may prefer
    assert.match(facts.accent, /^#(22c55e|137636)$/);
  });

  test("the setup hook makes the main window 1280 px wide and as tall as the display", async () => {
    // Under Xvfb: one display at scale 1 and no window manager, so the inner size is the window's.
    await app.page.waitFor("window.innerWidth === 1280 && window.innerHeight === screen.height", 30_000);
  });

  test("the bridge answers with the shell's and the commands' texts", async () => {
    const cases = [
      ["nope", {}, "Command nope not found"],
      ["sim_status ", {}, "Command sim_status  not found"],
      ["plugin:window|close", { label: "main" }, "Command plugin:window|close not allowed by ACL"],
    ];
    for (const [cmd, args, error] of cases) {
      const reply = await app.page.invoke(cmd, args);
      assert.deepEqual({ ok: reply.ok, error: reply.error }, { ok: false, error }, cmd);
    }
    const invalid = await app.page.invoke("cip_get_attribute", { classId: 70000, instanceId: 1, attributeId: 1 });
    assert.equal(invalid.ok, false);
    assert.ok(invalid.error.startsWith("invalid args `classId` for command `cip_get_attribute`: "), invalid.error);
  });

  test("right after start the simulator is not running", async () => {
    const status = await app.page.invoke("sim_status", {});
    assert.deepEqual({ ok: status.ok, value: status.value, error: status.error }, { ok: true, value: false, error: undefined });
  });

  test("an event emitted natively reaches the page until it unlistens", async () => {
    const listener = await app.page.listen("sim-written");
    await app.page.invoke("__tarnwick_test_emit", { event: "sim-written", payload: { key: "Tank</script>", value: 1.5 } });
    await app.page.waitFor("window.__tw_test.events.length >= 1");
    assert.deepEqual(await app.page.events(), [
      { event: "sim-written", id: listener, payload: { key: "Tank</script>", value: 1.5 } },
    ]);
    assert.equal((await app.page.invoke("plugin:event|unlisten", { event: "sim-written", eventId: listener })).ok, true);
    await app.page.invoke("__tarnwick_test_emit", { event: "sim-written", payload: { key: "x", value: 2 } });
    await sleep(300);
    assert.deepEqual(await app.page.events(), []);
  });

  test("a screenshot of the main window is kept as a test artifact", async () => {
    await sleep(300);
    const png = await app.page.screenshot();
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(join(ARTIFACTS, "program-main.png"), png);
  });

  test("local storage survives a restart", async () => {
    const record = JSON.stringify({ name: "e2e device", classes: [1, 2] });
    await app.page.execute(`localStorage.setItem("tarnwick.eds", arguments[0]);`, record);
    await app.restart();
    assert.equal(await app.page.execute(`return localStorage.getItem("tarnwick.eds");`), record);
  });
});
