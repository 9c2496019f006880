// Frame times of the main window in the real program, under Xvfb through
// WebDriver, against a small device on 127.0.0.1 (our own simulator lists at
// most 255 tags to a browse, so the device here is a few lines of its own):
//   - 10,000 tags listed (polled every 1 s), idle and while the table scrolls
//     60 and 240 px a frame, and a plain box of static rows scrolled the same
//     way (the web view's own floor),
//   - 1,000 tags polled every 100 ms, unsorted and sorted by name and by value,
//   - 312 tags polled every 100 ms with the packet logger closed and open.
// A benchmark, not a test: it prints figures and the load average and fails
// only when the program cannot be driven.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" tests/e2e/loopback_only.sh \
//     env TW_APP=build/test/app/native/tarnwick node bench/scanner_page_frames.mjs [seconds [label text]]
import { createServer } from "node:net";
import { loadavg } from "node:os";
import { setTimeout as sleep } from "node:timers/promises";
import { APP, Driver, KEY, makeHome } from "../tests/e2e/webdriver.mjs";

if (!APP) {
  console.error("scanner_page_frames: TW_APP names the program");
  process.exit(2);
}
const SECONDS = Number(process.argv[2] ?? 5);
// Only the runs whose label holds this text (all when absent).
const ONLY = process.argv[3] ?? "";

// A device with `count` tags for the scanner's browse (Get Attribute All on the
// Symbol class, instance by instance) and Read Tag; every fourth tag is a REAL
// that moves with the clock, so each poll changes cells.
function fakeDevice(count) {
  const names = Array.from({ length: count }, (_, i) => Buffer.from(`Program:Main.Area${Math.floor(i / 100)}.Tag${i}`));
  const index = new Map(names.map((n, i) => [n.toString(), i]));
  const isReal = (i) => i % 4 === 0;
  const cipReply = (service, status, data = Buffer.alloc(0)) => Buffer.concat([Buffer.from([service | 0x80, 0, status, 0]), data]);
  function answer(cip) {
    const service = cip[0];
    const pathWords = cip[1];
    const path = cip.subarray(2, 2 + pathWords * 2);
    if (service === 0x01) {
      // the scanner's browse form: 20 6B 00, then an 8-, 16- or 32-bit instance segment
      const at = cip.subarray(2);
      let instance = -1;
      if (at[3] === 0x24) instance = at[4];
      else if (at[3] === 0x25) instance = at.readUInt16LE(5);
      else if (at[3] === 0x26) instance = at.readUInt32LE(5);
      const name = names[instance - 1];
      if (!name) return cipReply(service, 0x05);
      const record = Buffer.alloc(4 + name.length + (name.length % 2) + 2);
      record.writeUInt32LE(name.length, 0);
      name.copy(record, 4);
      record.writeUInt16LE(isReal(instance - 1) ? 0xca : 0xc4, 4 + name.length + (name.length % 2));
      return cipReply(service, 0, record);
    }
    if (service === 0x4c && path[0] === 0x91) {
      // a dotted name comes as one symbolic segment per member, each padded to even
      const parts = [];
      for (let at = 0; at + 1 < path.length && path[at] === 0x91; at += 2 + path[at + 1] + (path[at + 1] % 2)) {
        parts.push(path.subarray(at + 2, at + 2 + path[at + 1]).toString());
      }
      const i = index.get(parts.join("."));
      if (i === undefined) return cipReply(service, 0x04);
      const value = Buffer.alloc(6);
      if (isReal(i)) {
        value.writeUInt16LE(0xca, 0);
        value.writeFloatLE(i + Math.sin(Date.now() / 1000 + i), 2);
      } else {
        value.writeUInt16LE(0xc4, 0);
        value.writeInt32LE(i, 2);
      }
      return cipReply(service, 0, value);
    }
    return cipReply(service, 0x08);
  }
  const server = createServer((socket) => {
    socket.setNoDelay(true);
    let pending = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      const out = [];
      while (pending.length >= 24 && pending.length >= 24 + pending.readUInt16LE(2)) {
        const length = pending.readUInt16LE(2);
        const header = Buffer.from(pending.subarray(0, 24));
        const body = pending.subarray(24, 24 + length);
        pending = pending.subarray(24 + length);
        const command = header.readUInt16LE(0);
        let reply = null;
        if (command === 0x65) {
          header.writeUInt32LE(0x1234, 4);
          reply = Buffer.from([1, 0, 0, 0]);
        } else if (command === 0x6f) {
          // interface handle, timeout, 2 items: null address, unconnected data
          const cip = body.subarray(16, 16 + body.readUInt16LE(14));
          const data = answer(cip);
          reply = Buffer.alloc(16 + data.length);
          reply.writeUInt16LE(2, 6);
          reply.writeUInt16LE(0xb2, 12);
          reply.writeUInt16LE(data.length, 14);
          data.copy(reply, 16);
        } else if (command === 0x66) {
          socket.end();
          return;
        }
        if (reply) {
          header.writeUInt16LE(reply.length, 2);
          header.writeUInt32LE(0, 8);
          out.push(header, reply);
        }
      }
      if (out.length) socket.write(Buffer.concat(out));
    });
    socket.on("error", () => socket.destroy());
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ port: server.address().port, close: () => server.close() })));
}

// In the page: rAF timestamps for `ms`. `interval` is the time between frames
// (judged: the display paces rAF at 60 Hz, so a missed frame shows as a
// longer interval); `work` is how long each frame's rendering kept the thread
// after its rAF callbacks (a message posted from the callback runs once the
// frame is drawn); `commit` is the time from a native answer reaching the page
// to the table's DOM changing for it (the page's own cost of a poll).
// `floor` replaces the table with the web view's own least cost: a small text
// changed every 100 ms, or, with a scroll, a plain box of static rows of the
// table's size and place scrolled the same way, without React.
const FRAME_LOOP = `
const [ms, scroll, floor] = [arguments[0], arguments[1], arguments[2]];
const table = document.querySelector("[data-testid=tag-table]");
let box = table;
// floor without a scroll: a small text of the page changed every 100 ms,
// the least a poll can cost the web view.
let ticker = null;
if (floor && !scroll) {
  box = document.createElement("div");
  Object.assign(box.style, { position: "fixed", right: "16px", bottom: "40px", zIndex: 5, fontSize: "12px" });
  box.className = "mono";
  document.body.appendChild(box);
  let n = 0;
  ticker = setInterval(() => (box.textContent = String(n++ * 7.25)), 100);
} else if (floor && table) {
  const r = table.getBoundingClientRect();
  box = document.createElement("div");
  Object.assign(box.style, { position: "fixed", left: r.left + "px", top: r.top + "px", width: r.width + "px", height: r.height + "px",
                             overflow: "auto", background: "var(--card)", zIndex: 5 });
  box.className = "mono";
  let html = "";
  for (let i = 0; i < 400; i++)
    html += "<div style='padding:6px 12px;font-size:12px;border-bottom:1px solid var(--border);white-space:nowrap'>Program:Main.Area" + (i >> 5) + ".Tag" + i + " DINT 1 " + i * 7 + "</div>";
  box.innerHTML = html;
  document.body.appendChild(box);
}
const stamps = [], work = [], commits = [];
const polls = () => Number((document.querySelector("[data-testid=status-polls]") || { textContent: "0" }).textContent.replace(/\\D/g, ""));
const polls0 = polls();
let answered = 0;
const receive = window.__tarnwick_receive;
window.__tarnwick_receive = function (m) {
  answered = performance.now();
  return receive.apply(this, arguments);
};
const body = document.querySelector("[data-testid=tag-table] tbody");
// Right after the commit, a forced layout shows what style and layout of the
// poll's changes cost (the engine would do the same in the next frame).
const layouts = [];
const observer = new MutationObserver(() => {
  if (!answered) return;
  const committed = performance.now();
  commits.push(committed - answered);
  void document.body.offsetHeight;
  layouts.push(performance.now() - committed);
  answered = 0;
});
if (body && !scroll) observer.observe(body, { subtree: true, childList: true, characterData: true });
let end = 0;
const channel = new MessageChannel();
let frameStart = 0;
channel.port1.onmessage = () => work.push(performance.now() - frameStart);
const frame = (t) => {
  stamps.push(t);
  frameStart = t;
  channel.port2.postMessage(0);
  if (scroll && box) box.scrollTop = (box.scrollTop + scroll) % Math.max(1, box.scrollHeight - box.clientHeight);
  if (!end) end = t + ms;
  if (t < end) requestAnimationFrame(frame);
  else {
    observer.disconnect();
    window.__tarnwick_receive = receive;
    if (ticker) clearInterval(ticker);
    if (floor) box.remove();
    setTimeout(() => done({ stamps, work, commits, layouts, polls: polls() - polls0, nodes: document.getElementsByTagName("*").length,
                            rows: document.querySelectorAll("[data-testid=tag-table-row]").length }), 50);
  }
};
requestAnimationFrame(frame);`;

function stats(list) {
  if (list.length === 0) return null;
  const s = [...list].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return { n: s.length, mean, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: s.at(-1) };
}

const f1 = (x) => x.toFixed(1);
// The display's period: rAF timestamps come in whole milliseconds, so a frame
// made in time shows as 16 or 17 ms.
const PERIOD_MS = 1000 / 60;
const GOAL_MS = 16;

async function main() {
  const home = makeHome();
  const driver = await Driver.start(home);
  const page = await driver.session();
  const byTestId = (id) => page.find(`[data-testid='${id}']`);
  const value = (id) => page.execute(`return document.querySelector("[data-testid='${id}']").value;`);
  const typeInto = async (id, text) => page.sendKeys(await byTestId(id), KEY.END + KEY.BACKSPACE.repeat((await value(id)).length) + text);
  const sortBy = async (column) => page.click(await page.find(`[data-testid=tag-table] th:nth-child(${column})`));
  const results = [];
  try {
    await page.waitFor("document.querySelector(\"[data-testid='connection-form']\")");
    for (const { tags, rate, runs } of [
      // not connected: the display's own pace, and a small change every 100 ms
      {
        tags: 0,
        runs: [
          { label: "floor: idle page", scroll: 0 },
          { label: "floor: one text changed every 100 ms", scroll: 0, floor: true },
        ],
      },
      {
        tags: 10000,
        rate: 1000,
        runs: [
          { label: "10,000 tags listed, 1 s poll", scroll: 0 },
          { label: "10,000 tags listed, scrolling 60 px a frame", scroll: 60 },
          { label: "floor: plain box scrolling 60 px a frame", scroll: 60, floor: true },
          { label: "10,000 tags listed, scrolling 240 px a frame", scroll: 240 },
          { label: "floor: plain box scrolling 240 px a frame", scroll: 240, floor: true },
        ],
      },
      {
        tags: 1000,
        rate: 100,
        runs: [
          { label: "1,000 tags, 100 ms poll", scroll: 0 },
          { label: "1,000 tags, 100 ms poll, sorted by name", scroll: 0, sort: 1 },
          { label: "1,000 tags, 100 ms poll, sorted by value", scroll: 0, sort: 4 },
        ],
      },
      {
        // each poll is 312 requests and 312 replies: 6,240 "enip://packet" events a second
        tags: 312,
        rate: 100,
        runs: [
          { label: "312 tags, 100 ms poll, packet logger closed", scroll: 0 },
          { label: "312 tags, 100 ms poll, packet logger open", scroll: 0, packets: true },
        ],
      },
    ].map((d) => ({ ...d, runs: d.runs.filter((r) => r.label.includes(ONLY)) }))) {
      if (runs.length === 0) continue;
      const device = tags > 0 ? await fakeDevice(tags) : null;
      if (device) {
        const port = device.port;
        await typeInto("connection-host", "127.0.0.1");
        await typeInto("connection-port", String(port));
        await page.click(await byTestId("connect-button"));
        await page.waitFor(`document.querySelector("[data-testid=tag-list-title]").textContent === "Tags (${tags})"`, 60_000);
        await page.waitFor(`document.querySelector("[data-testid=status-polls]")`, 60_000);
        // The poll rate outlives a disconnect: set it for every device.
        if ((await value("poll-rate")) !== String(rate)) {
          await typeInto("poll-rate", String(rate));
          await page.waitFor(`Array.from(document.querySelectorAll("[data-testid=log-row]")).some((r) => r.textContent.includes("Poll rate set to ${rate}ms"))`);
        }
      }
      // The first seconds after a connect are slower (the engine warming to the
      // new work); the runs measure the steady state.
      await sleep(device ? 3000 : 1000);
      for (const run of runs) {
        if (run.sort) {
          await sortBy(run.sort);
          await sleep(300);
        }
        if (run.packets) {
          await page.click(await byTestId("tool-packets"));
          await page.waitFor(`document.querySelectorAll("[data-testid=packet-row]").length > 0`);
          // the logger fills to its 500 kept frames; measured once it holds them
          await sleep(1000);
        }
        const load = loadavg()[0];
        const r = await page.executeAsync(FRAME_LOOP, SECONDS * 1000, run.scroll, Boolean(run.floor));
        if (run.packets) {
          await page.click(await byTestId("packet-close"));
          await page.waitFor(`!document.querySelector("[data-testid=packet-logger]")`);
        }
        const intervals = r.stamps.slice(1).map((t, i) => t - r.stamps[i]);
        // a frame missed at 60 Hz shows as an interval of two periods or more
        const missed = intervals.filter((d) => d > 1.5 * PERIOD_MS).length / Math.max(1, intervals.length);
        results.push({ ...run, load, interval: stats(intervals), work: stats(r.work), commit: stats(r.commits), layout: stats(r.layouts), missed, polls: r.polls, nodes: r.nodes, rows: r.rows });
      }
      if (!device) continue;
      await page.click(await byTestId("disconnect-button"));
      await page.waitFor("document.querySelector(\"[data-testid='connect-button']\")");
      device.close();
    }
  } catch (e) {
    const log = await page.execute(`return Array.from(document.querySelectorAll("[data-testid=log-row]")).map((r) => r.textContent);`);
    throw new Error(`${e.message}\nthe log shows:\n${log.slice(-8).join("\n")}`);
  } finally {
    await page.close();
    await driver.stop();
    await home.remove();
  }

  // Under Xvfb there is no GPU: with WebKit's compositing every changed frame is
  // composited in software GL, which dominates the figures. The shell says what
  // it chose; WebKit's own switches in the environment are printed beside it.
  const chose = driver.log.join("").match(/web views: hardware acceleration [^\n]*/);
  const set = ["WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "LIBGL_ALWAYS_SOFTWARE"]
    .filter((k) => process.env[k] !== undefined)
    .map((k) => `${k}=${process.env[k]}`);
  console.log(`${chose ? chose[0] : "web views: the shell did not say"}${set.length ? `; environment: ${set.join(" ")}` : ""}`);
  console.log(
    `scanner_page_frames: ${SECONDS} s per run; frame interval = time between rAF timestamps (judged), ` +
      "frame work = rAF to the end of that frame's rendering, answer to commit = a native answer reaching the page to the table's DOM changing, its layout = style and layout of that change (ms)",
  );
  console.log("| run | frames | interval p50 / p95 / max | work mean / p95 | answer to commit p50 / p95 | its layout p50 / p95 | intervals > 25 ms | polls | DOM elements | rows drawn | load avg (1 min) |");
  console.log("|---|---|---|---|---|---|---|---|---|---|---|");
  const two = (s, a, b) => (s ? `${f1(s[a])} / ${f1(s[b])}` : "-");
  for (const r of results) {
    console.log(
      `| ${r.label} | ${r.interval.n} | ${f1(r.interval.p50)} / ${f1(r.interval.p95)} / ${f1(r.interval.max)} | ${two(r.work, "mean", "p95")} | ` +
        `${two(r.commit, "p50", "p95")} | ${two(r.layout, "p50", "p95")} | ${(r.missed * 100).toFixed(0)} % | ${r.polls} | ${r.floor ? "-" : r.nodes} | ${r.floor ? "-" : r.rows} | ${r.load.toFixed(2)} |`,
    );
  }
  // Goal: interval p95 under 16 ms, i.e. no more frames missed than one in twenty.
  // The timestamps' whole milliseconds put a frame made in time at 16 or 17 ms.
  console.log(
    `ratio judged: frame interval p95 / display period (${f1(PERIOD_MS)} ms; goal ${GOAL_MS} ms, met at 1.02 and below) = ` +
      results.map((r) => `${r.label}: ${(r.interval.p95 / PERIOD_MS).toFixed(2)}`).join("; "),
  );
  console.log(`load average (1, 5, 15 min) at the end: ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
  // Judged: within 1.2 of the same polling with the logger closed.
  const p95 = (packets) => results.find((r) => r.label.startsWith("312 tags") && Boolean(r.packets) === packets)?.interval.p95;
  if (p95(true) !== undefined && p95(false) !== undefined) {
    console.log(`packet logger p95 open/closed: ${(p95(true) / p95(false)).toFixed(2)}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
