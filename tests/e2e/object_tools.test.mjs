// The CIP object tools in the real program against its own simulator on
// 127.0.0.1: the Objects view, the object browser's console, a custom decoder
// and an imported device description, the last two across a restart.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { APP, ARTIFACTS, KEY, freePort, useProgram } from "./webdriver.mjs";

assert.ok(APP, "TW_APP names the program under test");

// A description of a made-up drive, written for this test.
const EDS_TEXT = `; test drive
[File]
DescText = "Object tools test"
[Param1]
Name = "Motor Speed" ; what the drive reports
Class = 0x4F
Instance = 1
Attribute = 8
Units = W
[Param2]
Name = Line Voltage
Class = 0x4E
Instance = 1
Attribute = 1
[Assembly1]
Name = Status
Member = 1, 2
[Enum1]
0 = Off
1 = On
`;

// The CIP request inside a SendRRData frame: the data of its unconnected data item.
function cipRequestOf(frame) {
  const bytes = Buffer.from(frame);
  const count = bytes.readUInt16LE(24 + 6);
  let at = 24 + 8;
  for (let i = 0; i < count; i++) {
    const type = bytes.readUInt16LE(at);
    const length = bytes.readUInt16LE(at + 2);
    if (type === 0xb2) return [...bytes.subarray(at + 4, at + 4 + length)];
    at += 4 + length;
  }
  return null;
}

// The same kind of drive in the published layout: parameters as entries of
// [Params] with link paths, over several lines, with "$" comments.
const PUBLISHED_EDS_TEXT = `$ Electronic Data Sheet written for this test
[File]
        DescText = "Object tools test, published layout";
        CreateDate = 12-17-2026;
[Device]
        VendCode = 65535;
        ProdName = "Test Drive";
[Params]
        Param1 =
                0,                      $ reserved
                6,"20 0F 24 01 30 01",  $ link path size, link path
                0x0000,                 $ descriptor
                0xC7,                   $ data type
                2,                      $ data size
                "Speed Reference",      $ name
                "rpm",                  $ units
                "Speed, in rpm; set by the drive", $ help
                0,1800,1450,            $ min, max, default
                ,,,,
                ,,,,
                0;
        Param2 = 0,6,"20 4F 24 01 30 08",0x0000,0xCA,4,"Drive Power","W","",0.0,10000.0,0.0,,,,,,,,,1;
        Param3 = 0,6,"20 01 24 01 30 07",0x0000,0xDA,33,"Device Name","","",,,,,,,,,,,,0;
        Enum1 = 0,"Stopped",1,"Running";
[Assembly]
        Assem100 = "Output","20 04 24 64 30 03",4,0x0000,,,16,Param1,16,Param2;
`;

const LOG_ROWS = `Array.from(document.querySelectorAll("[data-testid=log-row]")).map((row) => row.children[2].textContent)`;

function saveScreenshot(name, png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name), png);
}

describe("CIP object tools against the simulator", () => {
  const app = useProgram({ before, after });

  const q = (css) => `document.querySelector(${JSON.stringify(css)})`;
  const byTestId = (testId) => app.page.find(`[data-testid='${testId}']`);
  // Centred first: a row at the edge of a scrolling box is not taken as interactable.
  const clickCss = async (css) => {
    await app.page.execute(`${q(css)}.scrollIntoView({ block: "center" });`);
    return app.page.click(await app.page.find(css));
  };
  const click = (testId) => clickCss(`[data-testid='${testId}']`);
  const textOf = (css) => app.page.execute(`const el = ${q(css)}; return el && el.textContent;`);
  const fieldValue = (css) => app.page.execute(`return ${q(css)}.value;`);
  // Key by key, so the page sees every edit.
  const typeInto = async (css, value) => {
    const old = await fieldValue(css);
    await app.page.sendKeys(await app.page.find(css), KEY.END + KEY.BACKSPACE.repeat(old.length) + value);
    assert.equal(await fieldValue(css), value, `${css} holds what was typed`);
  };
  const attr = (c, a, part) => `[data-testid='tree-attr-${c}-${a}'] [data-testid='attr-${part}']`;

  const waitUntil = async (condition, what, timeoutMs = 30_000) => {
    try {
      await app.page.waitFor(condition, timeoutMs);
    } catch {
      const log = await app.page.execute(`return ${LOG_ROWS};`);
      saveScreenshot(`objects-failed-${what.replace(/\W+/g, "-")}.png`, await app.page.screenshot());
      assert.fail(`timed out waiting for ${what}; the log shows ${JSON.stringify(log, null, 1)}`);
    }
  };
  const waitText = (css, value, what) => waitUntil(`(${q(css)} || {}).textContent === ${JSON.stringify(value)}`, what);

  // Starts the simulator on a free port and connects the scanner to it from the form.
  const startAndConnect = async () => {
    await app.page.waitFor(q("[data-testid='connection-form']"));
    let reply;
    let port = 0;
    for (let attempt = 0; attempt < 5; attempt++) {
      port = await freePort();
      reply = await app.page.invoke("sim_start", { points: [], udts: [], port });
      if (reply.ok) break;
    }
    assert.equal(reply.ok, true, `sim_start: ${reply.error}`);
    await typeInto("[data-testid='connection-host']", "127.0.0.1");
    await typeInto("[data-testid='connection-port']", String(port));
    await click("connect-button");
    await waitUntil(`${LOG_ROWS}.includes("Connected")`, "the connection");
  };

  before(startAndConnect);

  test("the Objects view reads Identity and the energy objects", async () => {
    await click("toggle-objects");
    await waitUntil(q("[data-testid='cip-tree']"), "the object tree");
    assert.equal(await textOf(attr(1, 7, "value")), "—");
    // Identity starts expanded without reads: collapse and expand to read it.
    await click("tree-class-1");
    await click("tree-class-1");
    await waitText(attr(1, 7, "value"), "ENIP-Sim", "the product name");
    const identity = await app.page.execute(`return [1, 2, 3, 4, 5, 6].map((a) => document.querySelector("[data-testid='tree-attr-1-" + a + "'] [data-testid='attr-value']").textContent);`);
    assert.deepEqual(identity, ["0x0001", "0x000e", "80", "20.11", "0x0020", "0x12345678"]);

    await click("tree-class-79");
    // The simulator's class lists no instances, which the tree says with what the
    // device answered (below the rows, so it is awaited before the next class header moves down).
    const why = "no answer with data for instances 1–3: 0x08 service not supported";
    await waitText("[data-testid='tree-no-instances-79-why']", why, "the empty listing and why");
    assert.equal(await textOf("[data-testid='tree-no-instances-79']"), `No instances found in class 0x4f${why}`);
    await click("tree-class-78");
    await waitText(attr(78, 13, "value"), "4 %", "the last electrical attribute");
    await waitText(attr(79, 10, "value"), "9000 W", "the last base-energy attribute");
    const energy = await app.page.execute(`return Array.from(document.querySelectorAll("[data-testid^='tree-attr-79-'], [data-testid^='tree-attr-78-']"))
      .map((row) => row.querySelector("[data-testid='attr-label']").textContent + " = " + row.querySelector("[data-testid='attr-value']").textContent);`);
    assert.deepEqual(energy, [
      "Energy Type = Electrical AC",
      "Energy Mode = Normal",
      "Nominal Power = 7500 W",
      "Rated Power = 7500 W",
      "Power = 7350 W",
      "Energy = 1234.5 kWh",
      "Peak Power = 9000 W",
      "Voltage LL = 400 V",
      "Voltage LN = 230 V",
      "Current = 12.399999618530273 A",
      "Frequency = 50 Hz",
      "Power Factor = 0.949999988079071",
      "Apparent Power = 8000 VA",
      "Reactive Power = 2500 VAR",
      "Active Power = 7350 W",
      "Active Energy = 1234.5 kWh",
      "Reactive Energy = 410 kVARh",
      "Apparent Energy = 8200 kVAh",
      "THD Voltage = 3 %",
      "THD Current = 4 %",
    ]);
    const log = await app.page.execute(`return ${LOG_ROWS};`);
    assert.ok(log.includes("Get 1/1/7 → 9B"), JSON.stringify(log));
    assert.ok(log.includes("Get 4e/1/1 → 4B"), JSON.stringify(log));
    saveScreenshot("objects-tree.png", await app.page.screenshot());
  });

  test("an object the device does not have shows each read's error in its row", async () => {
    await click("tree-class-245");
    await waitUntil(`${q(attr(245, 6, "error"))}`, "the last TCP/IP read to fail");
    const shown = await textOf(attr(245, 1, "value"));
    const log = await app.page.execute(`return ${LOG_ROWS};`);
    const failed = log.find((m) => m.startsWith("Get f5/1/1 failed: "));
    assert.ok(failed, JSON.stringify(log));
    assert.equal(shown, `⚠ ${failed.slice("Get f5/1/1 failed: ".length)}`);
    saveScreenshot("objects-tree-errors.png", await app.page.screenshot());
    await click("tree-class-245");
  });

  test("the console's Get Attr shows the product name in the type guess and the hex dump", async () => {
    await click("tool-cipObject");
    await waitUntil(q("[data-testid='cip-browser']"), "the object browser");
    saveScreenshot("objects-browser-tree.png", await app.page.screenshot());
    await click("browser-tab-console");
    await typeInto("[data-testid='console-attributeId']", "7");
    await click("console-get");
    await waitText("[data-testid='console-describe']", '9 byte(s) · SHORT_STRING: "ENIP-Sim"', "the type guess");
    const dump = await textOf("[data-testid='hex-dump'] tbody");
    assert.ok(dump.includes("08 45 4e 49 50 2d 53 69 6d") && dump.includes("·ENIP-Sim"), dump);
    assert.ok((await app.page.execute(`return ${LOG_ROWS};`)).includes("CIP svc 0xe cls 0x1 inst 1 attr 7 → 9B"));
    saveScreenshot("objects-console-get-attr.png", await app.page.screenshot());

    // A decimal field refuses a hexadecimal number instead of sending instance 0.
    await typeInto("[data-testid='console-instanceId']", "0x05");
    await click("console-get");
    await waitText("[data-testid='console-error']", "Instance (dec): not a whole decimal number", "the refusal");
    await typeInto("[data-testid='console-instanceId']", "1");
  });

  test("the console's Send goes without the Write data field's bytes", async () => {
    await app.page.installHelper();
    await app.page.listen("enip://packet");
    await app.page.events();
    // A leftover 01 in the field beside a Reset (0x05) to the Identity object.
    await typeInto("[data-testid='console-data']", "01");
    await typeInto("[data-testid='console-service']", "0x05");
    await typeInto("[data-testid='console-attributeId']", "");
    await click("console-send");
    await waitUntil(`${LOG_ROWS}.some((m) => /^CIP svc 0x5 /.test(m))`, "the Send's log line");
    saveScreenshot("objects-console-send.png", await app.page.screenshot());
    let sent = [];
    for (let i = 0; i < 50 && sent.length === 0; i++) {
      sent = (await app.page.events())
        .filter((e) => e.event === "enip://packet" && /^tx$/i.test(e.payload.direction) && e.payload.command === 0x6f)
        .map((e) => cipRequestOf(e.payload.bytes));
      if (sent.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    // Service, path size in words, class 1, instance 1, and nothing after the path.
    assert.deepEqual(sent, [[0x05, 0x02, 0x20, 0x01, 0x24, 0x01]]);
    await typeInto("[data-testid='console-data']", "");
    await typeInto("[data-testid='console-service']", "0x0E");
  });

  test("a decoder defined in the editor decodes the identity field by field", async () => {
    await click("console-decoders");
    await waitUntil(q("[data-testid='decoders-dialog']"), "the decoder editor");
    await click("decoder-new");
    await typeInto("[data-testid='decoder-name']", "Identity head");
    const layout = [
      ["vendor", "uint16"],
      ["deviceType", "uint16"],
      ["productCode", "uint16"],
      ["revision", "bytes", "2"],
      ["status", "uint16"],
      ["serial", "uint32"],
    ];
    for (let i = 1; i < layout.length; i++) await click("field-add");
    for (const [i, [name, type, size]] of layout.entries()) {
      const row = `[data-testid='decoder-field']:nth-child(${i + 1})`;
      await typeInto(`${row} [data-testid='field-name']`, name);
      await clickCss(`${row} [data-testid='field-type'] option[value='${type}']`);
      if (size) await typeInto(`${row} [data-testid='field-size']`, size);
    }
    saveScreenshot("objects-decoder-editor.png", await app.page.screenshot());
    await clickCss("[data-testid='decoders-dialog'] h2 + div button");
    await waitUntil(`!${q("[data-testid='decoders-dialog']")}`, "the editor to close");

    await clickCss("[data-testid='console-decoder'] option:nth-child(2)");
    await typeInto("[data-testid='console-attributeId']", "");
    await click("console-get-all");
    await waitUntil(q("[data-testid='console-decoded']"), "the decoded table");
    assert.deepEqual(await decodedRows(), [
      ["0", "vendor", "uint16", "1"],
      ["2", "deviceType", "uint16", "14"],
      ["4", "productCode", "uint16", "80"],
      ["6", "revision", "bytes", "14 0b"],
      ["8", "status", "uint16", "32"],
      ["10", "serial", "uint32", "305419896"],
    ]);
    saveScreenshot("objects-console-decoded.png", await app.page.screenshot());
    await clickCss("[data-testid='cip-browser'] h2 + div button");
    await waitUntil(`!${q("[data-testid='cip-browser']")}`, "the browser to close");
  });

  const decodedRows = () =>
    app.page.execute(`return Array.from(document.querySelectorAll("[data-testid='console-decoded'] tbody tr"))
      .map((tr) => Array.from(tr.children).map((td) => td.textContent));`);

  test("an imported EDS file renames attributes in the tree", async () => {
    const file = join(app.home.home, "test-drive.eds");
    writeFileSync(file, EDS_TEXT);
    await click("tool-eds");
    await waitUntil(q("[data-testid='eds-dialog']"), "the EDS dialog");
    saveScreenshot("objects-eds-dialog.png", await app.page.screenshot());
    await app.page.sendKeys(await byTestId("eds-file"), file);
    await waitText("[data-testid='eds-file-name']", "test-drive.eds", "the imported file");
    assert.equal(await textOf("[data-testid='eds-counts']"), "2 params · 1 assemblies · 1 enums");
    assert.equal(await textOf("[data-testid='tool-eds']"), "EDS ✓");
    saveScreenshot("objects-eds-imported.png", await app.page.screenshot());
    await clickCss("[data-testid='eds-dialog'] h2 + div button");

    await waitText(attr(79, 8, "label"), "Motor Speed (Power)", "the EDS name in the tree");
    assert.equal(await textOf(attr(78, 1, "label")), "Line Voltage (Voltage LL)");
    assert.equal(await textOf(attr(79, 6, "label")), "Nominal Power");
    assert.ok((await app.page.execute(`return ${LOG_ROWS};`)).includes("EDS imported: test-drive.eds (2 params)"));
    saveScreenshot("objects-tree-eds.png", await app.page.screenshot());
  });

  test("the decoder and the EDS model are still there after a restart", async () => {
    await app.restart();
    await startAndConnect();
    assert.equal(await textOf("[data-testid='tool-eds']"), "EDS ✓");
    await click("toggle-objects");
    await click("tree-class-79");
    await waitText(attr(79, 8, "value"), "7350 W", "the power after the restart");
    assert.equal(await textOf(attr(79, 8, "label")), "Motor Speed (Power)");

    await click("tool-cipObject");
    await click("browser-tab-console");
    await clickCss("[data-testid='console-decoder'] option:nth-child(2)");
    assert.equal(await textOf("[data-testid='console-decoder'] option:nth-child(2)"), "Identity head");
    await typeInto("[data-testid='console-attributeId']", "");
    await click("console-get-all");
    await waitUntil(q("[data-testid='console-decoded']"), "the decoded table after the restart");
    assert.deepEqual((await decodedRows()).map((r) => r[3]), ["1", "14", "80", "14 0b", "32", "305419896"]);
    saveScreenshot("objects-after-restart.png", await app.page.screenshot());
  });

  test("a description file in the published layout, chosen in the file input, renames attributes too", async () => {
    await clickCss("[data-testid='cip-browser'] h2 + div button");
    await waitUntil(`!${q("[data-testid='cip-browser']")}`, "the browser to close");
    const file = join(app.home.home, "published-drive.eds");
    writeFileSync(file, PUBLISHED_EDS_TEXT);
    await click("tool-eds");
    await waitUntil(q("[data-testid='eds-remove']"), "the loaded model");
    await click("eds-remove");
    await waitUntil(q("[data-testid='eds-file']"), "the file input");
    await app.page.sendKeys(await byTestId("eds-file"), file);
    await waitText("[data-testid='eds-file-name']", "published-drive.eds", "the imported file");
    assert.equal(await textOf("[data-testid='eds-counts']"), "3 params · 1 assemblies · 1 enums");
    assert.equal(await textOf("[data-testid='eds-error']"), null);
    saveScreenshot("objects-eds-published-imported.png", await app.page.screenshot());
    await clickCss("[data-testid='eds-dialog'] h2 + div button");

    await waitText(attr(79, 8, "label"), "Drive Power (Power)", "the published name in the tree");
    assert.equal(await textOf(attr(1, 7, "label")), "Device Name (Product Name)");
    // The model removed before names nothing any more.
    await click("tree-class-78");
    await waitUntil(q(`[data-testid='tree-attr-78-1']`), "the electrical attributes");
    assert.equal(await textOf(attr(78, 1, "label")), "Voltage LL");
    assert.ok((await app.page.execute(`return ${LOG_ROWS};`)).includes("EDS imported: published-drive.eds (3 params)"));
    saveScreenshot("objects-tree-eds-published.png", await app.page.screenshot());
  });
});
