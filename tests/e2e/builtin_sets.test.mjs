// Each of the simulator's three built-in sets, started from the Adapter sidebar,
// against the program's own scanner on 127.0.0.1: connected from the form, the
// page browses and polls every tag; then every tag is read and every writable
// one written through the scanner's commands, each value checked against the
// adapter's own table (server_read_tags).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { APP, ARTIFACTS, freePort, testIdHelpers, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const TABLE_ROWS = `Array.from(document.querySelectorAll("[data-testid=tag-table-row]")).map((tr) => {
  const cell = (c) => tr.querySelector("td[data-column=" + c + "]").textContent;
  return { name: cell("name"), type: cell("type"), value: cell("value") };
})`;
const LOG_MESSAGES = `Array.from(document.querySelectorAll("[data-testid=log-row]")).map((row) => row.children[2].textContent)`;

// The sets as the sidebar offers them: template key, the start line's count,
// and the number of tags the adapter serves.
const SETS = [
  { key: "", served: "3 tags", tags: 3 },
  { key: "motor", served: "12 tags and 1 structure tag", tags: 13 },
  { key: "tank", served: "8 tags", tags: 8 },
];

function saveScreenshot(name, png) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}

// A written value the tag does not hold yet, in its declared type.
function nextValue(value) {
  if ("Bool" in value) return { Bool: !value.Bool };
  if ("Dint" in value) return { Dint: value.Dint === 1 ? 0 : 1 };
  if ("Real" in value) return { Real: value.Real + 1.5 };
  throw new Error(`no write for ${JSON.stringify(value)}`);
}

describe("the built-in simulator sets against the program's own scanner", () => {
  const app = useProgram({ before, after });
  const { text, click, typeInto } = testIdHelpers(app);
  let port = 0;

  const invoke = async (cmd, args = {}) => {
    const reply = await app.page.invoke(cmd, args);
    assert.equal(reply.ok, true, `${cmd}: ${reply.error}`);
    return reply.value;
  };
  // The adapter's own table: name -> {type, value}.
  const served = async () => new Map((await invoke("server_read_tags")).map(([name, type, value]) => [name, { type, value }]));
  const waitUntil = async (condition, what, timeoutMs = 30_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const shown = await app.page.execute(`return { rows: ${TABLE_ROWS}, log: ${LOG_MESSAGES} };`).catch(() => "(no page)");
      saveScreenshot(`sets-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the page shows ${JSON.stringify(shown, null, 1)}`);
    }
  };

  const start = async (set) => {
    await click("mode-adapter");
    await waitUntil(`document.querySelector("[data-testid='sim-start']")`, "the adapter sidebar");
    await click("sim-template");
    await app.page.click(await app.page.find(`[data-testid='sim-template'] option[value='${set.key}']`));
    await waitUntil(`document.querySelector("[data-testid='sim-template']").value === ${JSON.stringify(set.key)}`, "the chosen set");
    // A free port can be taken between the probe and the bind: try a few.
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      await typeInto("sim-port", String(port));
      const before = (await app.page.execute(`return ${LOG_MESSAGES};`)).length;
      await click("sim-start");
      await waitUntil(`${LOG_MESSAGES}.length > ${before} && /^Simulator (started|start failed)/.test(${LOG_MESSAGES}.at(-1))`, "the start's log line");
      const last = (await app.page.execute(`return ${LOG_MESSAGES};`)).at(-1);
      if (last === `Simulator started on port ${port} (${set.served})`) return;
      assert.match(last, /^Simulator start failed: /);
    }
    assert.fail("no free port for the simulator");
  };

  const stop = async () => {
    await click("disconnect-button");
    await waitUntil(`document.querySelector("[data-testid='connect-button']")`, "the disconnect");
    await click("mode-adapter");
    await click("sim-stop");
    await waitUntil(`${LOG_MESSAGES}.at(-1) === "Simulator stopped"`, "the simulator's stop");
  };

  for (const set of SETS) {
    test(`the ${set.key || "default"} set: browsed, polled, every tag read and every writable one written`, async () => {
      await start(set);
      const ticks = await app.page.listen("sim-tick");

      // Connected from the form, the page browses every tag and polls each one.
      await click("mode-scanner");
      await typeInto("connection-host", "127.0.0.1");
      await typeInto("connection-port", String(port));
      await click("connect-button");
      await waitUntil(`${TABLE_ROWS}.length === ${set.tags} && ${TABLE_ROWS}.every((r) => r.value !== "—")`, `${set.tags} polled tags`);
      assert.equal(await text("status-error"), null);
      saveScreenshot(`sets-${set.key || "default"}-polled.png`, await app.page.screenshot());

      // The browse names exactly the adapter's tags, with their types.
      const browsed = (await invoke("browse_tags")).tags;
      const table = await served();
      assert.deepEqual(browsed.map((t) => t.name).sort(), [...table.keys()].sort());
      for (const tag of browsed.filter((t) => t.template_id === null)) {
        assert.equal(tag.data_type.toUpperCase(), table.get(tag.name).type, tag.name);
      }
      // A structure tag shows in the scanner's table as the adapter names it, not as a number.
      const rows = await app.page.execute(`return ${TABLE_ROWS};`);
      for (const tag of browsed.filter((t) => t.template_id !== null)) {
        assert.equal(rows.find((r) => r.name === tag.name).type, table.get(tag.name).type, tag.name);
      }

      // Every tag read in one poll is what the table held just before or just
      // after it (the simulator moves its points every 250 ms).
      let mismatches = [];
      for (let attempt = 0; attempt < 5; attempt++) {
        const before = await served();
        const values = await invoke("read_tags", { tags: browsed });
        const afterwards = await served();
        mismatches = browsed
          .map((tag, i) => ({ name: tag.name, read: values[i], before: before.get(tag.name).value, after: afterwards.get(tag.name).value }))
          .filter((m) => JSON.stringify(m.read) !== JSON.stringify(m.before) && JSON.stringify(m.read) !== JSON.stringify(m.after));
        if (mismatches.length === 0) break;
      }
      assert.deepEqual(mismatches, [], "values read against the adapter's table");

      // Every writable point, written in its declared type, is stored and read back.
      await app.page.waitFor("window.__tw_test.events.length > 0", 30_000);
      const points = (await app.page.events()).at(-1).payload.points;
      await invoke("plugin:event|unlisten", { event: "sim-tick", eventId: ticks });
      const writable = points.filter((p) => p.writable).map((p) => p.name);
      assert.ok(writable.length > 0, "the set has writable points");
      for (const name of writable) {
        const tag = browsed.find((t) => t.name === name);
        assert.ok(tag, `${name} was browsed`);
        const value = nextValue((await served()).get(name).value);
        await invoke("write_tag", { tag, value });
        assert.deepEqual((await served()).get(name).value, value, `${name} in the adapter's table`);
        assert.deepEqual(await invoke("read_tags", { tags: [tag] }), [value], `${name} read back`);
      }
      const failed = (await app.page.execute(`return ${LOG_MESSAGES};`)).filter((m) => /^(Read|Write) failed/.test(m));
      assert.deepEqual(failed, [], "the page's polls and the writes");
      await stop();
    });
  }
});
