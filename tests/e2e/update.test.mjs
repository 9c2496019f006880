// Self-update in the real program: a test build pointed at an HTTPS update
// server on 127.0.0.1 (a certificate authority and a signing key made here)
// that offers a newer signed build of the program. The banner offers it, Update
// shows the progress and the program restarts as the new version; a tampered
// package is refused and the old program runs on.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { APP, ARTIFACTS, Driver, makeHome } from "./webdriver.mjs";

const NEXT = process.env.TW_APP_NEXT;
const FIXTURE = process.env.TW_UPDATE_FIXTURE;
assert.ok(APP && NEXT && FIXTURE, "TW_APP, TW_APP_NEXT and TW_UPDATE_FIXTURE name the builds and the fixture file");

const SUPPORT = join(dirname(fileURLToPath(import.meta.url)), "../support");
const ARCH = { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;
const CHECK_PATH = (version) => `/update/linux/${ARCH}/${version}`;

function saveScreenshot(name, png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}

async function until(what, check, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// The processes whose program file is `path` (the update replaces the file, the process stays).
function processesOf(path) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === path) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

describe("self-update", () => {
  let dir;
  let server;
  const requests = [];
  let routes;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "tarnwick-update-"));
    const keys = join(dir, "keys");
    execFileSync("sh", [join(SUPPORT, "make_update_fixture.sh"), keys]);
    // Stripped copies: the same programs, a download of a few megabytes.
    execFileSync("strip", ["-o", join(dir, "current"), APP]);
    execFileSync("strip", ["-o", join(dir, "next"), NEXT]);
    execFileSync("minisign", ["-S", "-q", "-s", join(keys, "key.sec"), "-m", join(dir, "next"),
      "-t", `version:1.4.5 target:linux arch:${ARCH}`]);
    // Signed and installed like a release, yet no program: the restart cannot start it.
    writeFileSync(join(dir, "garbage"), "not a program\n");
    execFileSync("minisign", ["-S", "-q", "-s", join(keys, "key.sec"), "-m", join(dir, "garbage"),
      "-t", `version:1.4.5 target:linux arch:${ARCH}`]);
    const tampered = readFileSync(join(dir, "next"));
    tampered[tampered.length >> 1] ^= 0x40;
    writeFileSync(join(dir, "tampered"), tampered);

    routes = join(dir, "routes.json");
    server = spawn(process.execPath, [join(SUPPORT, "update_server.mjs"), keys, routes], { stdio: ["ignore", "pipe", "inherit"] });
    let buffered = "";
    const port = await new Promise((resolve, reject) => {
      server.once("exit", () => reject(new Error("the update server ended")));
      server.stdout.on("data", (d) => {
        buffered += String(d);
        const lines = buffered.split("\n");
        buffered = lines.pop();
        for (const line of lines) {
          if (line.startsWith("port ")) resolve(Number(line.slice(5)));
          else requests.push(line);
        }
      });
    });
    mkdirSync(dirname(FIXTURE), { recursive: true });
    writeFileSync(FIXTURE, JSON.stringify({
      endpoint: `https://127.0.0.1:${port}/update/{{target}}/{{arch}}/{{current_version}}`,
      pubkey: readFileSync(join(keys, "key.pub")).toString("base64"),
      ca: join(keys, "ca.pem"),
    }));
  });

  after(() => {
    server?.kill();
    rmSync(FIXTURE, { force: true });
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // Serves `pkg` as the 1.4.5 package and starts the current build from a copy of its own.
  async function start(name, pkg, serving = { chunk: 65536, delayMs: 25 }) {
    // The tampered package comes with the good package's signature.
    const signed = existsSync(join(dir, `${pkg}.minisig`)) ? pkg : "next";
    const signature = readFileSync(join(dir, `${signed}.minisig`)).toString("base64");
    writeFileSync(routes, JSON.stringify({
      [CHECK_PATH("1.4.4")]: { json: { version: "1.4.5", url: "{{base}}/pkg", signature, notes: "Test release" } },
      [CHECK_PATH("1.4.5")]: { status: 204 },
      "/pkg": { file: join(dir, pkg), ...serving },
    }));
    const installed = join(dir, `install-${name}`, "tarnwick");
    mkdirSync(dirname(installed));
    copyFileSync(join(dir, "current"), installed);
    execFileSync("chmod", ["755", installed]);
    const home = makeHome();
    const driver = await Driver.start(home);
    const page = await driver.session(installed);
    return { installed, home, driver, page };
  }

  async function stop({ home, driver, page }) {
    await page.close();
    await driver.stop();
    await home.remove();
  }

  const bannerText = (page) =>
    page.execute("const b = document.querySelector('[data-testid=update-banner]'); return b ? b.textContent : null;");
  const buttonState = (page) =>
    page.execute("const b = document.querySelector('[data-testid=update-install]'); return b && { text: b.textContent, disabled: b.disabled || b.getAttribute('aria-disabled') === 'true' };");

  test("offers the newer package, shows the progress and restarts as the new version", async () => {
    const run = await start("good", "next");
    try {
      assert.equal((await run.page.invoke("plugin:app|version")).value, "1.4.4");
      await until("the banner", async () => (await bannerText(run.page))?.startsWith("Update available: v1.4.5"));
      saveScreenshot("update-banner.png", await run.page.screenshot());
      assert.ok(requests.includes(`GET ${CHECK_PATH("1.4.4")}`), requests.join("\n"));

      const [pid] = processesOf(run.installed);
      assert.ok(pid, "the program runs from its installed copy");
      await run.page.click(await run.page.find("[data-testid=update-install]"));
      await until("a percentage", async () => /^Downloading\.\.\. \d+%$/.test((await buttonState(run.page))?.text ?? ""));
      saveScreenshot("update-progress.png", await run.page.screenshot());
      assert.equal((await buttonState(run.page)).disabled, true);

      // The restarted program asks again, now as 1.4.5, from the same process.
      await until("the new version's check", () => requests.includes(`GET ${CHECK_PATH("1.4.5")}`), 30_000);
      assert.deepEqual(readFileSync(run.installed), readFileSync(join(dir, "next")), "the installed program is the signed one");
      assert.deepEqual(readdirSync(dirname(run.installed)), ["tarnwick"], "no temporary file is left");
      assert.deepEqual(processesOf(run.installed), [pid], "the same process runs the new program");
      process.kill(pid);
    } finally {
      await stop(run);
    }
  });

  test("Later stops a download that trickles in, and the program runs on as it was", async () => {
    // A few kilobytes a second: hours for the whole package.
    const run = await start("later", "next", { chunk: 4096, delayMs: 1000 });
    try {
      await until("the banner", async () => (await bannerText(run.page))?.startsWith("Update available: v1.4.5"));
      const [pid] = processesOf(run.installed);
      await run.page.click(await run.page.find("[data-testid=update-install]"));
      await until("a percentage", async () => /^Downloading\.\.\. \d+%$/.test((await buttonState(run.page))?.text ?? ""));
      const unnamed = () => readdirSync(`/proc/${pid}/fd`).filter((fd) => {
        try {
          return readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(`${dirname(run.installed)}/`);
        } catch {
          return false;
        }
      });
      assert.equal(unnamed().length, 1, "the package is on its way into a file beside the program");
      await run.page.click(await run.page.find("[data-testid=update-later]"));
      assert.equal(await bannerText(run.page), null);
      await until("the server to see the download end", () => requests.includes("CLOSED /pkg"), 30_000);
      await until("the package file to be let go", () => unnamed().length === 0, 30_000);
      saveScreenshot("update-later.png", await run.page.screenshot());

      assert.deepEqual(readFileSync(run.installed), readFileSync(join(dir, "current")), "the program file is untouched");
      assert.deepEqual(readdirSync(dirname(run.installed)), ["tarnwick"], "no temporary file is left");
      assert.deepEqual(processesOf(run.installed), [pid], "the program runs on");
      assert.equal((await run.page.invoke("plugin:app|version")).value, "1.4.4");
    } finally {
      await stop(run);
    }
  });

  test("a new program that cannot start is reported, and the old one runs on in its windows", async () => {
    const run = await start("no-start", "garbage");
    try {
      await until("the banner", async () => (await bannerText(run.page))?.startsWith("Update available: v1.4.5"));
      const [pid] = processesOf(run.installed);
      await run.page.click(await run.page.find("[data-testid=update-install]"));
      await until("the failure", async () => (await bannerText(run.page))?.startsWith("Update failed: "));
      saveScreenshot("update-restart-failed.png", await run.page.screenshot());
      assert.match(await bannerText(run.page), /^Update failed: the program could not be started again: Exec format errorUpdateLater$/);
      assert.deepEqual(readFileSync(run.installed), readFileSync(join(dir, "garbage")), "the package was installed");
      assert.equal(readlinkSync(`/proc/${pid}/exe`), `${run.installed} (deleted)`, "the old program runs on in its process");
      assert.equal((await run.page.invoke("plugin:app|version")).value, "1.4.4", "with its page still answering");
    } finally {
      await stop(run);
    }
  });

  test("refuses a tampered package, says why and runs on as it was", async () => {
    const run = await start("tampered", "tampered");
    try {
      await until("the banner", async () => (await bannerText(run.page))?.startsWith("Update available: v1.4.5"));
      await run.page.click(await run.page.find("[data-testid=update-install]"));
      await until("the failure", async () => (await bannerText(run.page))?.startsWith("Update failed: "));
      saveScreenshot("update-failed.png", await run.page.screenshot());
      assert.match(await bannerText(run.page), /^Update failed: the package's signature does not verifyUpdateLater$/);
      assert.deepEqual(await buttonState(run.page), { text: "Update", disabled: false });

      assert.deepEqual(readFileSync(run.installed), readFileSync(join(dir, "current")), "the program file is untouched");
      assert.deepEqual(readdirSync(dirname(run.installed)), ["tarnwick"], "no temporary file is left");
      assert.equal((await run.page.invoke("plugin:app|version")).value, "1.4.4", "the old program runs on");

      await run.page.click(await run.page.find("[data-testid=topbar-info]"));
      await until("the about box", () => run.page.execute("return !!document.querySelector('[data-testid=about-dialog]');"));
      saveScreenshot("about-dialog.png", await run.page.screenshot());
      await run.page.click(await run.page.find("[data-testid=about-close]"));
      await until("the about box to close", async () =>
        !(await run.page.execute("return !!document.querySelector('[data-testid=about-dialog]');")));
    } finally {
      await stop(run);
    }
  });
});
