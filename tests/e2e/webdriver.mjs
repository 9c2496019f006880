// A small WebDriver client for the end-to-end tests: starts WebKitWebDriver on a
// free loopback port with a throw-away home, opens sessions on the program and
// drives its page by script. Node's own fetch, no packages.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync } from "node:fs";
import { rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const APP = process.env.TW_APP;
export const DRIVER = process.env.TW_WEBKIT_DRIVER || "/usr/bin/WebKitWebDriver";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
// WebDriver key codes.
export const KEY = { BACKSPACE: "\uE003", END: "\uE010" };
export const ARTIFACTS = process.env.TW_ARTIFACTS || join(tmpdir(), "tarnwick-e2e-artifacts");

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A home of its own, so the program's storage and downloads never touch the user's.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "tarnwick-e2e-"));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  // Not ~/Downloads, as on many desktops: the page must say where files really went.
  const downloads = join(home, "Exported files");
  mkdirSync(downloads);
  writeFileSync(join(dirs.XDG_CONFIG_HOME, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Exported files"\n');
  return {
    home,
    downloads,
    env: dirs,
    // the web process may still be writing its caches while the home goes
    remove: () => rm(home, { recursive: true, force: true, maxRetries: 30, retryDelay: 100 }),
  };
}

export class Driver {
  static async start(home) {
    const port = await freePort();
    const child = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, ...home.env, GTK_A11Y: "none", NO_AT_BRIDGE: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const log = [];
    child.stdout.on("data", (d) => log.push(String(d)));
    child.stderr.on("data", (d) => log.push(String(d)));
    const driver = new Driver(child, `http://127.0.0.1:${port}`, log);
    for (let i = 0; i < 300; i++) {
      try {
        const status = await driver.request("GET", "/status");
        if (status.ready !== false) return driver;
      } catch {
        // not listening yet
      }
      if (child.exitCode !== null) break;
      await sleep(100);
    }
    child.kill();
    throw new Error(`WebKitWebDriver did not start:\n${log.join("")}`);
  }

  constructor(child, base, log) {
    this.child = child;
    this.base = base;
    this.log = log;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60_000),
    });
    const reply = await response.json();
    if (!response.ok) {
      const v = reply.value || {};
      throw new Error(`${method} ${path}: ${v.error} ${v.message}`);
    }
    return reply.value;
  }

  async session(binary = APP, args = ["--automation"]) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    const session = new Session(this, value.sessionId);
    await session.waitFor("document.readyState === 'complete' && location.protocol === 'tarnwick:'");
    await session.installHelper();
    return session;
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.kill();
      await new Promise((resolve) => this.child.once("exit", resolve));
    }
  }
}

// Page-side test helper: its own call ids (from 1e9) beside the page's, so it
// works whether or not the page's bridge module has replaced the receiver.
const HELPER = `
if (!window.__tw_test) {
  const t = { next: 1e9, calls: new Map(), channel: 1e9 + 5e8, events: [] };
  const inner = window.__tarnwick_receive;
  window.__tarnwick_receive = function (m) {
    if (m && m.kind === "reply" && t.calls.has(m.id)) { const done = t.calls.get(m.id); t.calls.delete(m.id); done(m); return; }
    if (m && m.kind === "channel" && m.id === t.channel) { t.events.push(m.message); return; }
    if (inner) return inner(m);
  };
  t.invoke = (cmd, args) => new Promise((done) => {
    const id = t.next++;
    t.calls.set(id, done);
    window.webkit.messageHandlers.tarnwick.postMessage(JSON.stringify({ id, cmd, args }));
  });
  window.__tw_test = t;
}`;

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  path(p) {
    return `/session/${this.id}${p}`;
  }

  execute(script, ...args) {
    return this.driver.request("POST", this.path("/execute/sync"), { script, args });
  }

  // `script` ends by calling done(value); done is the last argument.
  executeAsync(script, ...args) {
    return this.driver.request("POST", this.path("/execute/async"), {
      script: `const done = arguments[arguments.length - 1];\n${script}`,
      args,
    });
  }

  installHelper() {
    return this.execute(HELPER);
  }

  // The whole reply: {kind, id, ok, value} or {kind, id, ok: false, error}.
  invoke(cmd, args = {}) {
    return this.executeAsync("window.__tw_test.invoke(arguments[0], arguments[1]).then(done);", cmd, args);
  }

  async listen(event) {
    const reply = await this.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: await this.execute("return window.__tw_test.channel;"),
    });
    if (!reply.ok) throw new Error(reply.error);
    return reply.value;
  }

  events() {
    return this.execute("return window.__tw_test.events.splice(0);");
  }

  async waitFor(condition, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        if (await this.execute(`return !!(${condition});`)) return;
      } catch {
        // the page may be between documents
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${condition}`);
      await sleep(100);
    }
  }

  windowHandle() {
    return this.driver.request("GET", this.path("/window"));
  }

  windowHandles() {
    return this.driver.request("GET", this.path("/window/handles"));
  }

  switchTo(handle) {
    return this.driver.request("POST", this.path("/window"), { handle });
  }

  // The view paints lazily under Xvfb: wait for two frames so the picture shows
  // the page as its DOM stands, not an earlier paint. Without compositing (the
  // shell's choice where GL is software only) WebKit takes the picture at its
  // next repaint, which a still page never has: one corner pixel is repainted
  // every frame, at a 255th of black, until the picture is taken.
  async screenshot() {
    await this.executeAsync(`const dot = document.createElement("div");
      dot.id = "__tarnwick_repaint";
      Object.assign(dot.style, { position: "fixed", right: 0, bottom: 0, width: "1px", height: "1px", pointerEvents: "none", zIndex: 2147483647 });
      document.documentElement.appendChild(dot);
      let odd = false;
      const flip = () => {
        if (!dot.isConnected) return;
        odd = !odd;
        dot.style.backgroundColor = odd ? "rgba(0, 0, 0, 0.004)" : "transparent";
        requestAnimationFrame(flip);
      };
      requestAnimationFrame(() => requestAnimationFrame(() => { flip(); done(); }));`);
    try {
      return Buffer.from(await this.driver.request("GET", this.path("/screenshot")), "base64");
    } finally {
      await this.execute(`document.getElementById("__tarnwick_repaint")?.remove();`).catch(() => {});
    }
  }

  // Element commands: the driver's own pointer and keyboard, as a user's would be.
  async find(css) {
    const found = await this.driver.request("POST", this.path("/element"), { using: "css selector", value: css });
    return found[ELEMENT];
  }

  click(element) {
    return this.driver.request("POST", this.path(`/element/${element}/click`), {});
  }

  // Text may hold the WebDriver key codes of KEY.
  sendKeys(element, text) {
    return this.driver.request("POST", this.path(`/element/${element}/value`), { text });
  }

  windowRect() {
    return this.driver.request("GET", this.path("/window/rect"));
  }

  // WebKitWebDriver resizes only when it gets both sizes.
  setWindowSize(width, height) {
    return this.driver.request("POST", this.path("/window/rect"), { width, height });
  }

  async close() {
    try {
      await this.driver.request("DELETE", this.path(""));
    } catch {
      // the program may already be gone
    }
  }
}

// The page's controls by data-testid, on whatever page `app` holds now (a
// restart replaces it).
export function testIdHelpers(app) {
  const text = (testId) => app.page.execute(`const el = document.querySelector("[data-testid='${testId}']"); return el && el.textContent;`);
  const byTestId = (testId) => app.page.find(`[data-testid='${testId}']`);
  const click = async (testId) => app.page.click(await byTestId(testId));
  const fieldValue = (testId) => app.page.execute(`return document.querySelector("[data-testid='${testId}']").value;`);
  // Deletes a field's text and types the value, key by key, so the page sees every
  // edit (WebDriver's clear bypasses it and a re-render can bring the old text back).
  const typeInto = async (testId, value) => {
    const field = await byTestId(testId);
    const old = await fieldValue(testId);
    await app.page.sendKeys(field, KEY.END + KEY.BACKSPACE.repeat(old.length) + value);
    assert.equal(await fieldValue(testId), value, `${testId} holds what was typed`);
  };
  return { text, byTestId, click, fieldValue, typeInto };
}

// One program under test for a test file: a home, a driver and a session on the
// page; restart() ends the program and starts it again on the same home.
export function useProgram(hooks) {
  const ctx = { home: null, driver: null, page: null };
  hooks.before(async () => {
    ctx.home = makeHome();
    ctx.driver = await Driver.start(ctx.home);
    ctx.page = await ctx.driver.session();
  });
  hooks.after(async () => {
    if (ctx.page) await ctx.page.close();
    if (ctx.driver) await ctx.driver.stop();
    if (ctx.home) await ctx.home.remove();
  });
  ctx.restart = async () => {
    await ctx.page.close();
    ctx.page = null;
    await sleep(500);
    ctx.page = await ctx.driver.session();
    return ctx.page;
  };
  return ctx;
}
