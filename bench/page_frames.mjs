// Page benchmark: frame times of the main window in the real program while the
// adapter table shows 1,000 rows refreshed every 100 ms and the trend draws 8
// series of 500 points each. Not a test: it prints figures for bench/README.md.
//
// Run (from the repository, after building build/test):
//   xvfb-run -a -s "-screen 0 1920x1080x24" tests/e2e/loopback_only.sh \
//     env TW_APP=$PWD/build/test/app/native/tarnwick node bench/page_frames.mjs
//
// Judged by: the 95th percentile of the intervals between animation frames
// under load, against the same page idle (the floor: the display's own frame
// interval), printed as a ratio together with the load average.
import assert from "node:assert/strict";
import { loadavg } from "node:os";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, Driver, KEY, freePort, makeHome } from "../tests/e2e/webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const ROWS = 1000;
const SERIES = 8;
const POINTS = 500;
const MEASURE_MS = 10_000;

// 8 moving REALs to trend, then DINTs that also move, 1,000 points in all.
function points() {
  const list = [];
  for (let i = 0; i < SERIES; i++) {
    list.push({ key: `r${i}`, name: `Bench.Real${i}`, data_type: "real", base: 10 * (i + 1), variance: 4, noise: 1, period_ms: 5000 + 700 * i });
  }
  for (let i = list.length; i < ROWS; i++) {
    list.push({ key: `d${i}`, name: `Bench.Dint${String(i).padStart(4, "0")}`, data_type: "dint", base: i, variance: 5, noise: 1, period_ms: 8000 });
  }
  return list;
}

// rAF intervals over `ms`, sorted, in ms.
const FRAMES = `
  const until = performance.now() + arguments[0];
  const gaps = [];
  let last = null;
  const step = (t) => {
    if (last !== null) gaps.push(t - last);
    last = t;
    if (t < until) requestAnimationFrame(step);
    else done(gaps.sort((a, b) => a - b));
  };
  requestAnimationFrame(step);`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const fmt = (n) => n.toFixed(1);

async function main() {
  const home = makeHome();
  const driver = await Driver.start(home);
  const page = await driver.session();
  const q = (id) => page.find(`[data-testid='${id}']`);
  const click = async (id) => page.click(await q(id));
  const typeInto = async (id, value) => {
    const old = await page.execute(`return document.querySelector("[data-testid='${id}']").value;`);
    await page.sendKeys(await q(id), KEY.END + KEY.BACKSPACE.repeat(old.length) + value);
  };
  const waitFor = async (cond, ms = 120_000) => {
    try {
      await page.waitFor(cond, ms);
    } catch (err) {
      const shown = await page.execute("return document.body.innerText.slice(-1500);").catch(() => "");
      throw new Error(`${err.message}\nthe page shows:\n${shown}`);
    }
  };
  try {
    await waitFor("document.querySelector(\"[data-testid='mode-adapter']\")");
    const idle = await page.executeAsync(FRAMES, 3000);

    // The page's own start, so adapter mode counts the simulator as running;
    // then the bench's 1,000 points replace it on a port of their own.
    await click("mode-adapter");
    await typeInto("sim-port", String(await freePort()));
    await typeInto("sim-refresh", "100");
    await click("sim-start");
    await waitFor("document.querySelector(\"[data-testid='sim-stop']\")");
    const port = await freePort();
    const started = await page.invoke("sim_start", { points: points(), udts: [], port });
    assert.equal(started.ok, true, started.error);
    await waitFor(`document.querySelectorAll("[data-testid=adapter-table-row]").length === ${ROWS}`);

    const tableOnly = await page.executeAsync(FRAMES, 5000);
    // The scanner polls the same points; 8 of them go to the trend.
    await click("mode-scanner");
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    await waitFor(`document.querySelectorAll("[data-testid=tag-table-row]").length >= ${SERIES} && document.querySelector("[data-testid=poll-rate]")`, 30_000);
    await typeInto("poll-rate", "50");
    for (let i = 0; i < SERIES; i++) {
      await page.click(await page.find(`[data-testid=tag-table-row][data-index='${i}'] [data-testid=trend-toggle]`));
    }
    await click("pane-trend");
    await click("trend-window-300");
    const pollsNow = async () => Number((await page.execute(`return document.querySelector("[data-testid=status-polls]").textContent;`)).replace(/\D/g, ""));
    const from = await pollsNow();
    const t0 = Date.now();
    while ((await pollsNow()) < from + POINTS + 5) await sleep(1000);
    const pollMs = (Date.now() - t0) / (POINTS + 5);

    // Back to adapter mode: its table and the trend pane are on screen together.
    await click("mode-adapter");
    await waitFor(`document.querySelectorAll("[data-testid=adapter-table-row]").length === ${ROWS} && document.querySelectorAll("[data-testid=trend-legend]").length === ${SERIES}`);
    const loaded = await page.executeAsync(FRAMES, MEASURE_MS);
    await click("pane-log");
    const withLog = await page.executeAsync(FRAMES, 5000);
    await click("pane-trend");
    const refreshes = await page.executeAsync(`
      let n = 0;
      const obs = new MutationObserver(() => { n++; });
      obs.observe(document.querySelector("[data-testid=adapter-table]"), { subtree: true, characterData: true, childList: true });
      setTimeout(() => { obs.disconnect(); done(n); }, 3000);`);

    const load = loadavg().map((n) => n.toFixed(2)).join(" ");
    console.log(`page_frames: ${ROWS} adapter rows every 100 ms + trend ${SERIES} x ${POINTS} points (scanner poll every ${fmt(pollMs)} ms)`);
    console.log(`  idle   frames ${idle.length}: p50 ${fmt(pct(idle, 50))} ms  p95 ${fmt(pct(idle, 95))} ms  max ${fmt(idle.at(-1))} ms`);
    console.log(`  table only frames ${tableOnly.length}: p50 ${fmt(pct(tableOnly, 50))} ms  p95 ${fmt(pct(tableOnly, 95))} ms`);
    console.log(`  loaded frames ${loaded.length}: p50 ${fmt(pct(loaded, 50))} ms  p95 ${fmt(pct(loaded, 95))} ms  p99 ${fmt(pct(loaded, 99))} ms  max ${fmt(loaded.at(-1))} ms`);
    console.log(`  log pane instead of trend ${withLog.length}: p50 ${fmt(pct(withLog, 50))} ms  p95 ${fmt(pct(withLog, 95))} ms`);
    console.log(`  frames over 16.7 ms: ${loaded.filter((g) => g > 16.7).length} of ${loaded.length}; table mutations in 3 s: ${refreshes}`);
    console.log(`  ratio loaded p95 / idle p95: ${(pct(loaded, 95) / pct(idle, 95)).toFixed(2)}`);
    console.log(`  load average: ${load}`);
  } finally {
    await page.close();
    await driver.stop();
    await home.remove();
  }
}

await main();
