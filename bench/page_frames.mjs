// Page benchmark: frame times of the main window in the real program while
// 8 clients read the page's own simulator at full rate, then while the adapter
// table shows 1,000 rows refreshed every 100 ms and the trend draws 8 series
// of 500 points each. Not a test: it prints figures for bench/README.md.
//
// Run (from the repository, after building the program and adapter_read_bench,
// whose --clients mode is the read client; TW_READ_CLIENT names it when it is
// not beside the program's build):
//   xvfb-run -a -s "-screen 0 1920x1080x24" tests/e2e/loopback_only.sh \
//     env TW_APP=$PWD/build/test/app/native/tarnwick node bench/page_frames.mjs
//
// Judged by: the 95th percentile of the intervals between animation frames
// under load, against the same page idle (the floor: the display's own frame
// interval), printed as a ratio together with the load average; under the
// clients also the web process's peak resident memory against idle.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, Driver, freePort, makeHome, testIdHelpers } from "../tests/e2e/webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

const ROWS = 1000;
const SERIES = 8;
const POINTS = 500;
const MEASURE_MS = 10_000;
const CLIENTS = 8;
const CLIENTS_MS = 20_000;
// A DINT of the default set, and reads per client in one run of the client program.
const CLIENT_TAG = "Program:Main.Tag1";
const READS_PER_RUN = 20_000;
// `node bench/page_frames.mjs clients`: the clients' phase alone.
const CLIENTS_ONLY = process.argv[2] === "clients";
const READ_CLIENT = process.env.TW_READ_CLIENT || resolve(dirname(APP), "../../bench/adapter_read_bench");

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

// The processes below `root`: the page runs in WebKitWebProcess, the shell and
// the native side in the program itself.
function procsBelow(root) {
  const procs = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close);
      const fields = stat.slice(close + 2).split(" ");
      procs.push({ pid: Number(entry), ppid: Number(fields[1]), name, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const below = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of procs) if (!below.has(p.pid) && below.has(p.ppid)) grew = below.add(p.pid);
  }
  return procs.filter((p) => below.has(p.pid) && p.pid !== root);
}

// CPU time (ms) of every process below `root`, by command name.
function cpuByName(root) {
  const byName = {};
  for (const p of procsBelow(root)) byName[p.name] = (byName[p.name] ?? 0) + p.ticks * 10;
  return byName;
}

// CPU time (ms) of the program's threads by name (its loops, the UI thread).
function threadCpu(pid) {
  const byName = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const name = stat.slice(stat.indexOf("(") + 1, close) + (tid === String(pid) ? " (UI)" : "");
      const fields = stat.slice(close + 2).split(" ");
      byName[name] = (byName[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) * 10;
    } catch {
      // gone meanwhile
    }
  }
  return byName;
}

// Resident memory (MB) of the web processes below `root`.
function webRssMb(root) {
  let kb = 0;
  for (const p of procsBelow(root)) {
    if (!p.name.startsWith("WebKitWebProces")) continue;
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p.pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024;
}

// Frames and CPU use over one phase.
async function phase(page, root, ms) {
  const before = cpuByName(root);
  const t0 = Date.now();
  const frames = await page.executeAsync(FRAMES, ms);
  const wall = Date.now() - t0;
  const after = cpuByName(root);
  const cpu = Object.fromEntries(Object.keys(after).map((k) => [k, Math.round(((after[k] - (before[k] ?? 0)) / wall) * 1000)]));
  return { frames, cpu };
}

// Runs the read client program again and again until `stop` holds: CLIENTS
// connections reading CLIENT_TAG as fast as the adapter answers. Resolves to
// the reads answered and the seconds they took, over the runs that finished.
function readLoad(port, stop) {
  assert.ok(existsSync(READ_CLIENT), `the read client ${READ_CLIENT} is built (or TW_READ_CLIENT names it)`);
  let child = null;
  const done = (async () => {
    let reads = 0;
    let seconds = 0;
    while (!stop.done) {
      child = spawn(READ_CLIENT, ["--clients", String(port), String(CLIENTS), String(READS_PER_RUN), "rr", CLIENT_TAG], { stdio: ["ignore", "pipe", "inherit"] });
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      await new Promise((ok) => child.on("close", ok));
      const m = /^ok (\S+)/.exec(out);
      if (m) {
        reads += CLIENTS * READS_PER_RUN;
        seconds += Number(m[1]);
      } else if (!stop.done) {
        throw new Error(`the read client failed: ${out}`);
      }
    }
    return { reads, seconds };
  })();
  return { done, kill: () => child?.kill() };
}

// Time from a click on a log filter to the frame after its paint, in ms.
const FILTER_CLICK = `
  const button = document.querySelector("[data-testid='log-filter-" + arguments[0] + "']");
  const t0 = performance.now();
  button.click();
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));`;

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const fmt = (n) => n.toFixed(1);

async function main() {
  const home = makeHome();
  const driver = await Driver.start(home);
  const page = await driver.session();
  const { click, typeInto } = testIdHelpers({ page });
  const waitFor = async (cond, ms = 120_000) => {
    try {
      await page.waitFor(cond, ms);
    } catch (err) {
      const shown = await page.execute("return document.body.innerText.slice(-1500);").catch(() => "");
      throw new Error(`${err.message}\nthe page shows:\n${shown}`);
    }
  };
  // The read clients, once started: stopped however the run ends.
  const stop = { done: false };
  let load = null;
  try {
    await waitFor("document.querySelector(\"[data-testid='mode-adapter']\")");
    const idle = await phase(page, driver.child.pid, 3000);

    // The page's own start, so adapter mode counts the simulator as running;
    // then the bench's 1,000 points replace it on a port of their own.
    await click("mode-adapter");
    const simPort = await freePort();
    await typeInto("sim-port", String(simPort));
    await typeInto("sim-refresh", "100");
    await click("sim-start");
    await waitFor("document.querySelector(\"[data-testid='sim-stop']\")");

    // The default set with the log on screen, idle and then under 8 clients.
    await sleep(1000);
    const rssIdle = webRssMb(driver.child.pid);
    const adapterIdle = await phase(page, driver.child.pid, 5000);
    load = readLoad(simPort, stop);
    let rssPeak = rssIdle;
    const sampler = setInterval(() => (rssPeak = Math.max(rssPeak, webRssMb(driver.child.pid))), 250);
    await sleep(1000);
    const program = procsBelow(driver.child.pid).find((p) => p.name === "tarnwick")?.pid;
    const threadsBefore = threadCpu(program);
    // A page that cannot draw its frames does not answer WebDriver either.
    const busy = await phase(page, driver.child.pid, CLIENTS_MS).catch((err) => ({ failed: err.message }));
    const threadsAfter = threadCpu(program);
    const clicks = [];
    if (!busy.failed) for (const f of ["rx", "all", "info", "all", "rx", "all"]) clicks.push(await page.executeAsync(FILTER_CLICK, f));
    stop.done = true;
    load.kill();
    const reads = await load.done;
    clearInterval(sampler);
    const loadAfterClients = loadavg().map((n) => n.toFixed(2)).join(" ");
    rssPeak = Math.max(rssPeak, webRssMb(driver.child.pid));
    const lastLine = busy.failed ? "" : await page.execute(`return [...document.querySelectorAll("[data-testid='log-row']")].pop()?.textContent ?? "";`);
    const line = (what, { frames, cpu }) => {
      const over = frames.filter((g) => g > 16.7).length;
      const busy = Object.entries(cpu).map(([k, v]) => `${k} ${v}`).join(", ");
      console.log(`  ${what.padEnd(34)} frames ${String(frames.length).padStart(4)}  p50 ${fmt(pct(frames, 50)).padStart(6)}  p95 ${fmt(pct(frames, 95)).padStart(6)}  over 16.7 ms ${over}  CPU ms/s: ${busy}`);
    };
    const printClients = () => {
      const rate = reads.seconds > 0 ? Math.round(reads.reads / reads.seconds) : 0;
      clicks.sort((a, b) => a - b);
      console.log(`adapter page (default set, log pane shown) under ${CLIENTS} read clients of ${CLIENT_TAG} at full rate, ${CLIENTS_MS / 1000} s: ${rate} reads/s answered`);
      line("adapter page idle", adapterIdle);
      if (busy.failed) {
        console.log(`  adapter page, ${CLIENTS} clients: no answer (${busy.failed}); web process peak RSS ${fmt(rssPeak)} / ${fmt(rssIdle)} MB idle`);
        return;
      }
      line(`adapter page, ${CLIENTS} clients`, busy);
      const busiest = Object.entries(threadsAfter)
        .map(([k, v]) => [k, Math.round((v - (threadsBefore[k] ?? 0)) / (CLIENTS_MS / 1000))])
        .sort((a, b) => b[1] - a[1])
        .slice(0, 5);
      console.log(`  program threads CPU ms/s: ${busiest.map(([k, v]) => `${k} ${v}`).join(", ")}`);
      console.log(`  log filter click to paint: p50 ${fmt(pct(clicks, 50))} ms, max ${fmt(clicks[clicks.length - 1])} ms; the log's last line: ${lastLine}`);
      console.log(`  web process peak RSS ${CLIENTS} clients/idle: ${fmt(rssPeak)} / ${fmt(rssIdle)} MB = ${(rssPeak / rssIdle).toFixed(2)}`);
      console.log(`  load average after the clients: ${loadAfterClients}`);
      console.log(`adapter page p95 ${CLIENTS} clients/idle: ${(pct(busy.frames, 95) / pct(adapterIdle.frames, 95)).toFixed(2)}`);
    };
    if (CLIENTS_ONLY) {
      printClients();
      return;
    }

    const port = await freePort();
    const started = await page.invoke("sim_start", { points: points(), udts: [], port });
    assert.equal(started.ok, true, started.error);
    // The table draws only the rows in view, and the sidebar counts what the
    // page itself started: the bench's points show as its rows' names.
    const allRows = `document.querySelector("[data-testid=adapter-table-row]")?.textContent.includes("Bench.")`;
    await waitFor(allRows);

    const tableOnly = await phase(page, driver.child.pid, 5000);
    // The scanner polls the same points; 8 of them go to the trend.
    await click("mode-scanner");
    await typeInto("connection-host", "127.0.0.1");
    await typeInto("connection-port", String(port));
    await click("connect-button");
    await waitFor(`document.querySelectorAll("[data-testid=tag-table-row]").length >= ${SERIES} && document.querySelector("[data-testid=poll-rate]")`, 30_000);
    await typeInto("poll-rate", "50");
    await sleep(1000);
    const polling = await phase(page, driver.child.pid, 5000);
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

    const trendOnly = await phase(page, driver.child.pid, 5000);
    // Back to adapter mode: its table and the trend pane are on screen together.
    await click("mode-adapter");
    await waitFor(`${allRows} && document.querySelectorAll("[data-testid=trend-legend]").length === ${SERIES}`);
    const loaded = await phase(page, driver.child.pid, MEASURE_MS);
    await click("pane-log");
    const withLog = await phase(page, driver.child.pid, 5000);
    await click("pane-trend");

    const loadNow = loadavg().map((n) => n.toFixed(2)).join(" ");
    console.log(`page_frames: ${ROWS} adapter rows every 100 ms + trend ${SERIES} x ${POINTS} points (scanner poll every ${fmt(pollMs)} ms)`);
    line("idle page", idle);
    line("adapter table only", tableOnly);
    line("scanner polling, no trend", polling);
    line("scanner polling + trend", trendOnly);
    line("adapter table + trend (the goal)", loaded);
    line("adapter table + log pane", withLog);
    console.log(`  ratio goal p95 / idle p95: ${(pct(loaded.frames, 95) / pct(idle.frames, 95)).toFixed(2)}`);
    console.log(`  load average: ${loadNow}`);
    printClients();
  } finally {
    stop.done = true;
    load?.kill();
    await page.close();
    await driver.stop();
    await home.remove();
  }
}

await main();
