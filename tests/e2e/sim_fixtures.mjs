// What the scanner's end-to-end suites share: the simulator's default tags, a
// broadcast that cannot leave the machine, and screenshots kept as artifacts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { ARTIFACTS } from "./webdriver.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));

// The page's default tags as the simulator's own tests send them.
export function defaultPoints() {
  const header = readFileSync(join(HERE, "../../zel_enip/sim/point_sets_fixture.hpp"), "utf8");
  const found = /kDefaultPoints = R"\(([\s\S]*?)\)"/.exec(header);
  assert.ok(found, "default points in the simulator's fixture");
  return JSON.parse(found[1]);
}

// A broadcast may be sent only where it cannot leave the machine: a network
// namespace of our own whose one interface is loopback. There a route sends
// 255.255.255.255 to loopback, where the devices' responders hear it.
export function isolatedBroadcast() {
  if (process.getuid?.() !== 0) return false;
  try {
    const links = execFileSync("ip", ["-o", "link", "show"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map((line) => line.split(":")[1].trim());
    if (links.length !== 1 || links[0] !== "lo") return false;
    execFileSync("ip", ["route", "replace", "255.255.255.255/32", "dev", "lo"]);
    return true;
  } catch {
    return false;
  }
}

export function saveScreenshot(name, png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}
