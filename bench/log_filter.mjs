// How long the communication log takes to show another filter once it holds
// its full 10,000 entries, in the real program under Xvfb through WebDriver:
// the scanner polls 1,000 of the adapter's points every 50 ms until the
// adapter's log lines fill the log, then the page is left idle and the filter
// is switched to "Info" and back to "All" again and again. Each time is from
// the click to the frame after the one that drew the new rows. A benchmark,
// not a test: it prints figures and the load average.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" tests/e2e/loopback_only.sh \
//     env TW_APP=build/test/app/native/tarnwick node bench/log_filter.mjs
import assert from "node:assert/strict";
import { loadavg } from "node:os";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, Driver, freePort, makeHome, testIdHelpers } from "../tests/e2e/webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const POINTS = 1000;
const SWITCHES = 10;

const points = () =>
  Array.from({ length: POINTS }, (_, i) => ({ key: `d${i}`, name: `Bench.Dint${String(i).padStart(4, "0")}`, data_type: "dint", base: i, variance: 5, noise: 1, period_ms: 8000 }));

// The click, then two frames: the first draws the new rows, the second starts once that one is shown.
const SWITCH = `
  const button = document.querySelector("[data-testid=log-filter-" + arguments[0] + "]");
  const t0 = performance.now();
  button.click();
  // The page's own work ends with the click (its render runs within the event).
  const script = performance.now() - t0;
  requestAnimationFrame(() => requestAnimationFrame(() => done([script, performance.now() - t0])));`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function main() {
  const home = makeHome();
  const driver = await Driver.start(home);
  const page = await driver.session();
  const { click, typeInto } = testIdHelpers({ page });
  try {
    await page.waitFor("document.querySelector(\"[data-testid='mode-adapter']\")", 60_000);
    // The page's own start, so adapter mode takes the simulator's log lines;
    // then the bench's points replace it on a port of their own.
    await click("mode-adapter");
    await typeInto("sim-port", String(await freePort()));
    await click("sim-start");
    await page.waitFor("document.querySelector(\"[data-testid='sim-stop']\")", 30_000);
    const port = await freePort();
    const started = await page.invoke("sim_start", { points: points(), udts: [], port });
    assert.equal(started.ok, true, started.error);
    await click("mode-scanner");
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    await page.waitFor(`document.querySelector("[data-testid=poll-rate]")`, 30_000);
    await typeInto("poll-rate", "50");
    await click("mode-adapter");
    // Hidden lines, then the shown ones: the last row drawn, at the end, is the last shown.
    const held = `Number(document.querySelector("[data-testid=log-hidden]")?.textContent.replace(/\\D/g, "") ?? 0) + Number([...document.querySelectorAll("[data-testid=log-row]")].pop()?.dataset.index ?? -1) + 1`;
    await page.waitFor(`${held} >= 10000`, 240_000);
    await click("mode-scanner");
    await click("disconnect-button");
    await click("mode-adapter");
    await sleep(2000);
    const entries = await page.execute(`return ${held};`);
    const toInfo = [];
    const toAll = [];
    for (let i = 0; i < SWITCHES; i++) {
      toInfo.push(await page.executeAsync(SWITCH, "info"));
      await sleep(300);
      toAll.push(await page.executeAsync(SWITCH, "all"));
      await sleep(300);
    }
    const line = (what, times) => {
      const figures = (i) => {
        const sorted = times.map((t) => t[i]).sort((a, b) => a - b);
        return `median ${pct(sorted, 50).toFixed(0).padStart(5)} ms  max ${sorted.at(-1).toFixed(0).padStart(5)} ms`;
      };
      console.log(`  ${what.padEnd(16)} to the frame after: ${figures(1)}   of which script: ${figures(0)}`);
    };
    console.log(`log_filter: ${entries} entries held, ${SWITCHES} switches each way, page idle`);
    line('to "Info"', toInfo);
    line('back to "All"', toAll);
    console.log(`  load average: ${loadavg().map((n) => n.toFixed(2)).join(" ")}`);
  } finally {
    await page.close();
    await driver.stop();
    await home.remove();
  }
}

await main();
