// The shell on its own small page: page scheme, bridge, events, windows,
// downloads, navigation policy and storage, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, ARTIFACTS, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

// The web processes under `root` (the driver starts the program, the program its web processes).
function webProcesses(root) {
  const parent = new Map();
  const name = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      name.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name].filter(([pid, comm]) => comm.startsWith("WebKitWebProces") && under(pid)).map(([pid]) => pid);
}

test("without a display the shell does not start and the program ends with status 101", () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(APP, [], { env, encoding: "utf8", timeout: 30_000 });
  assert.equal(run.status, 101, run.stderr);
  assert.match(run.stderr, /cannot start GTK: no display/);
});

describe("shell", () => {
  const app = useProgram({ before, after });

  test("the page loads from the embedded files with its script and stylesheet", async () => {
    await app.page.waitFor("window.__fakeLoaded === true");
    const facts = await app.page.execute(`
      const root = document.getElementById("root");
      return { href: location.href, title: document.title, text: root.textContent,
               color: getComputedStyle(root).color, secure: window.isSecureContext };`);
    assert.deepEqual(facts, {
      href: "tarnwick://localhost/index.html",
      title: "Tarnwick",
      text: "fake page ",
      color: "rgb(1, 2, 3)",
      secure: true,
    });
  });

  test("embedded files carry their types and unknown paths fail", async () => {
    const result = await app.page.executeAsync(`
      (async () => {
        const js = await fetch("/assets/app.js");
        let missing;
        try { const r = await fetch("/assets/APP.js"); missing = "status " + r.status; }
        catch (e) { missing = "error"; }
        return { type: js.headers.get("content-type"), missing };
      })().then(done, (e) => done(String(e)));`);
    assert.equal(result.type, "text/javascript; charset=utf-8");
    assert.equal(result.missing, "error");
  });

  test("calls settle with values or the shell's refusal texts", async () => {
    const hostile = "</script><script>x()</script>\u2028\u2029'\"`${1}`\\";
    const cases = [
      ["echo", { text: hostile, n: [1, 2.5, null] }, { ok: true, value: { text: hostile, n: [1, 2.5, null] } }],
      ["slow_echo", { a: 1 }, { ok: true, value: { a: 1 } }],
      ["fail", { text: "Not connected" }, { ok: false, error: "Not connected" }],
      ["nope", {}, { ok: false, error: "Command nope not found" }],
      ["Echo", {}, { ok: false, error: "Command Echo not found" }],
      ["plugin:window|close", { label: "main" }, { ok: false, error: "Command plugin:window|close not allowed by ACL" }],
      ["plugin:updater|check", {}, { ok: false, error: "Command plugin:updater|check not found" }],
    ];
    for (const [cmd, args, expected] of cases) {
      const reply = await app.page.invoke(cmd, args);
      const { kind, id, ...rest } = reply;
      assert.equal(kind, "reply");
      assert.deepEqual(rest, expected, cmd);
    }
    // the page's own invoke from the injected bootstrap gives the value or the text
    const viaBootstrap = await app.page.executeAsync(`
      Promise.all([window.__TARNWICK__.invoke("echo", { x: 1 }),
                   window.__TARNWICK__.invoke("nope").catch((e) => "rejected: " + e)]).then(done);`);
    assert.deepEqual(viaBootstrap, [{ x: 1 }, "rejected: Command nope not found"]);
  });

  test("events reach listeners until they unlisten", async () => {
    const listener = await app.page.listen("sim-tick");
    const other = await app.page.listen("server-log");
    await app.page.invoke("__tarnwick_test_emit", { event: "sim-tick", payload: { n: 1, name: "</script>" } });
    await app.page.invoke("__tarnwick_test_emit", { event: "enip://packet", payload: 2 });
    await app.page.waitFor("window.__tw_test.events.length >= 1");
    await sleep(200);
    assert.deepEqual(await app.page.events(), [{ event: "sim-tick", id: listener, payload: { n: 1, name: "</script>" } }]);

    const unlisten = await app.page.invoke("plugin:event|unlisten", { event: "sim-tick", eventId: listener });
    assert.equal(unlisten.ok, true);
    await app.page.invoke("__tarnwick_test_emit", { event: "sim-tick", payload: 3 });
    await app.page.invoke("__tarnwick_test_emit", { event: "server-log", payload: 4 });
    await app.page.waitFor("window.__tw_test.events.length >= 1");
    await sleep(200);
    assert.deepEqual(await app.page.events(), [{ event: "server-log", id: other, payload: 4 }]);
  });

  test("events sent while the page loads again after its web process ended are dropped, not script errors", async () => {
    // An event of its own, so no later test hears it: the program emits it
    // every 2 ms, on through the crash and the reload.
    await app.page.listen("reload-tick");
    assert.equal((await app.page.invoke("emit_for", { event: "reload-tick", everyMs: 2, forMs: 30_000 })).ok, true);
    await app.page.waitFor("window.__tw_test.events.length > 10");
    const [web, ...more] = webProcesses(app.driver.child.pid);
    assert.ok(web !== undefined && more.length === 0, "the page's one web process is found");
    const program = Number(readFileSync(`/proc/${web}/stat`, "utf8").split(") ")[1].split(" ")[1]);
    const output = () => app.driver.log.join("");
    const loads = () => output().split("fake page loaded").length - 1;
    const loadsBefore = loads();
    const before = output().length;
    process.kill(web, "SIGKILL");
    try {
      // The driver ends its session with the page; the program's own output
      // tells the rest: the shell loads the page again, the page says it loaded.
      for (let i = 0; i < 300 && loads() === loadsBefore; i++) await sleep(100);
      assert.equal(loads(), loadsBefore + 1, "the page loaded again");
      await sleep(1000);
      const since = output().slice(before);
      assert.match(since, /web process of tarnwick:\/\/localhost\/index.html ended \(reason \d+\); reloading/);
      assert.doesNotMatch(since, /__tarnwick_receive/);
    } finally {
      // The driver has let go of that program: it is ended here, and the next tests get one of their own.
      process.kill(program, "SIGTERM");
      await app.restart();
    }
  });

  test("the setup hook sized the window to 1280 px wide on the primary monitor", async () => {
    const monitor = await app.page.invoke("monitor");
    const screen = await app.page.execute("return { width: screen.width, height: screen.height };");
    assert.deepEqual(monitor.value, { ...screen, scale: 1 });  // Xvfb: scale 1
    await app.page.waitFor("window.innerWidth === 1280 && window.innerHeight === screen.height");
    const center = await app.page.invoke("plugin:window|center", {});
    assert.equal(center.ok, true);
  });

  test("a second window opens from a runtime thread, shows its view and hears events", async () => {
    assert.deepEqual((await app.page.invoke("open_panel")).ok, true);
    assert.deepEqual((await app.page.invoke("open_panel")).ok, true);  // focuses the existing one
    const handles = await app.page.windowHandles();
    assert.equal(handles.length, 2);
    const main = await app.page.windowHandle();
    await app.page.switchTo(handles.find((h) => h !== main));
    await app.page.waitFor("window.__fakeLoaded === true");
    assert.equal(await app.page.execute("return location.href + ' ' + innerWidth;"), "tarnwick://localhost/index.html#/sim 440");
    // events go to every window: the panel hears what the main window's call emits
    await app.page.installHelper();
    const listener = await app.page.listen("sim-tick");
    await app.page.switchTo(main);
    await app.page.invoke("__tarnwick_test_emit", { event: "sim-tick", payload: { panel: true } });
    await app.page.switchTo(handles.find((h) => h !== main));
    await app.page.waitFor("window.__tw_test.events.length >= 1");
    assert.deepEqual(await app.page.events(), [{ event: "sim-tick", id: listener, payload: { panel: true } }]);
    await app.page.switchTo(main);
  });

  test("outside navigations never replace the page", async () => {
    await app.page.execute(`location.href = "file:///etc/hostname";`);
    await sleep(500);
    await app.page.execute(`
      const a = document.createElement("a");
      a.href = "about:blank"; a.target = "_blank"; document.body.appendChild(a); a.click();`);
    await sleep(300);
    assert.equal(await app.page.execute("return location.href;"), "tarnwick://localhost/index.html");
    assert.equal(await app.page.execute("return !!window.__tw_test;"), true);  // same document
  });

  test("a download keeps only the suggested name and lands in the download folder", async () => {
    await app.page.execute(`
      const blob = new Blob(["a,b\\n1,2\\n"], { type: "text/csv" });
      const a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      a.download = "../../escape.csv";
      document.body.appendChild(a);
      a.click();
      a.remove();`);
    let files = [];
    for (let i = 0; i < 100 && files.length === 0; i++) {
      await sleep(100);
      files = readdirSync(app.home.downloads).filter((f) => !f.endsWith(".wkdownload"));
    }
    assert.equal(files.length, 1, `downloads: ${files}`);
    assert.match(files[0], /^escape.*\.csv$/);
    assert.equal(existsSync(join(app.home.home, "escape.csv")), false);
    assert.equal(readFileSync(join(app.home.downloads, files[0]), "utf8"), "a,b\n1,2\n");
    assert.equal(await app.page.execute("return location.href;"), "tarnwick://localhost/index.html");
  });

  test("the shell tells the page the file it wrote, or why it wrote none", async () => {
    const listeners = { finished: await app.page.listen("download-finished"), failed: await app.page.listen("download-failed") };
    await app.page.events();
    const save = (name) => app.page.execute(`
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob(["x,y\\n"], { type: "text/csv" }));
      a.download = arguments[0];
      document.body.appendChild(a);
      a.click();
      a.remove();`, name);
    const told = async () => {
      await app.page.waitFor("window.__tw_test.events.length >= 1");
      return app.page.events();
    };

    writeFileSync(join(app.home.downloads, "report.csv"), "taken");
    await save("report.csv");
    const path = join(app.home.downloads, "report (1).csv");
    assert.deepEqual(await told(), [{ event: "download-finished", id: listeners.finished, payload: { file_name: "report.csv", path } }]);
    assert.equal(readFileSync(path, "utf8"), "x,y\n");
    assert.equal(readFileSync(join(app.home.downloads, "report.csv"), "utf8"), "taken");

    // A file where the download folder should be: no folder can be made there.
    renameSync(app.home.downloads, `${app.home.downloads}.away`);
    writeFileSync(app.home.downloads, "not a folder");
    try {
      await save("report.csv");
      const [failed, ...more] = await told();
      assert.deepEqual(more, []);
      assert.equal(failed.event, "download-failed");
      assert.equal(failed.payload.file_name, "report.csv");
      assert.match(failed.payload.reason, /^the download folder .+ could not be made: /);
    } finally {
      rmSync(app.home.downloads);
      renameSync(`${app.home.downloads}.away`, app.home.downloads);
    }
    for (const [event, eventId] of [["download-finished", listeners.finished], ["download-failed", listeners.failed]]) {
      assert.equal((await app.page.invoke("plugin:event|unlisten", { event, eventId })).ok, true);
    }
  });

  test("the page may write text to the clipboard", async () => {
    const result = await app.page.executeAsync(`
      navigator.clipboard.writeText("192.168.1.10:44818").then(() => done("written"), (e) => done(String(e)));`);
    assert.equal(result, "written");
  });

  test("a screenshot of the window is kept as a test artifact", async () => {
    const png = await app.page.screenshot();
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(join(ARTIFACTS, "shell-main.png"), png);
  });

  test("local storage survives a restart", async () => {
    await app.page.execute(`localStorage.setItem("enip.decoders", JSON.stringify([{ name: "ü</script>" }]));`);
    await app.restart();
    const stored = await app.page.execute(`return localStorage.getItem("enip.decoders");`);
    assert.deepEqual(JSON.parse(stored), [{ name: "ü</script>" }]);
  });
});
