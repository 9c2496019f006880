#!/usr/bin/env node
// Drives our simulated adapter with st-ethernet-ip, an independent EtherNet/IP
// client, in unconnected messaging mode (every request inside Unconnected Send).
//
// Usage: node adapter_client_check.js <port> [list]
// The adapter must listen on 127.0.0.1:<port> with the tags DintTag (DINT),
// RealTag (REAL), BoolTag (BOOL) and SintTag (SINT). Output (stdout), one JSON object: each
// step's result or its error text, so the C++ side decides what must pass.
"use strict";

const config = require("st-ethernet-ip/dist/config");
const { Controller, Tag, EthernetIP } = require("st-ethernet-ip");

const port = Number(process.argv[2]);
// "list": only connect and list the tags (a large table, paged by the client).
const listOnly = process.argv[3] === "list";
// The library always dials 44818; the check runs on an ephemeral port.
config.EIP_PORT = port;

const { DINT, REAL, BOOL, SINT } = EthernetIP.CIP.DataTypes.Types;

// The library takes each socket read as one whole frame, so a reply longer than
// one read (a tag-list page near 64 KiB) reaches it in pieces. Hand it whole
// frames, split by their encapsulation length; a short reply passes unchanged.
const { ENIP } = require("st-ethernet-ip/dist/enip");
const handleFrame = ENIP.prototype._handleDataEvent;
ENIP.prototype._handleDataEvent = function (chunk) {
  this._pending = this._pending ? Buffer.concat([this._pending, chunk]) : chunk;
  while (this._pending.length >= 24) {
    const size = 24 + this._pending.readUInt16LE(2);
    if (this._pending.length < size) break;
    const frame = this._pending.subarray(0, size);
    this._pending = this._pending.subarray(size);
    handleFrame.call(this, frame);
  }
};

// The library reports some errors with console.log; keep stdout for the result.
console.log = (...args) => console.error(...args);

async function step(results, name, fn) {
  try {
    results[name] = { ok: await fn() };
  } catch (err) {
    results[name] = { error: String((err && err.message) || err) };
  }
}

async function readValue(plc, name) {
  const tag = new Tag(name);
  await plc.readTag(tag);
  return tag.value;
}

async function writeValue(plc, name, type, value) {
  const tag = new Tag(name, null, type);
  tag.value = value;
  await plc.writeTag(tag);
  return true;
}

async function main() {
  const results = {};
  const plc = new Controller(false, { unconnectedSendTimeout: 2000 });
  plc.timeout_sp = 3000;
  await step(results, "connect", async () => {
    await plc.connect("127.0.0.1", 0, false);
    return true;
  });
  if (results.connect.error) {
    process.stdout.write(JSON.stringify(results));
    return;
  }
  await step(results, "identity", async () => {
    await plc.readControllerProps();
    const p = plc.properties;
    return { name: p.name, serial: p.serial_number, version: p.version, status: p.status };
  });
  await step(results, "tag_list", async () => {
    const tags = await plc.getControllerTagList(plc.state.tagList);
    return tags.map((t) => ({ name: t.name, program: t.program || null, type: t.type && t.type.typeName }));
  });
  if (listOnly) {
    await plc.disconnect();
    process.stdout.write(JSON.stringify(results));
    return;
  }
  await step(results, "read_dint", () => readValue(plc, "DintTag"));
  await step(results, "read_real", () => readValue(plc, "RealTag"));
  await step(results, "read_bool", () => readValue(plc, "BoolTag"));
  await step(results, "read_sint", () => readValue(plc, "SintTag"));
  await step(results, "write_dint", () => writeValue(plc, "DintTag", DINT, -123456));
  await step(results, "write_real", () => writeValue(plc, "RealTag", REAL, 2.5));
  await step(results, "write_bool", () => writeValue(plc, "BoolTag", BOOL, false));
  await step(results, "write_sint", () => writeValue(plc, "SintTag", SINT, -5));
  await step(results, "reread_dint", () => readValue(plc, "DintTag"));
  await step(results, "reread_real", () => readValue(plc, "RealTag"));
  await step(results, "reread_bool", () => readValue(plc, "BoolTag"));
  await step(results, "reread_sint", () => readValue(plc, "SintTag"));
  await step(results, "disconnect", async () => {
    await plc.disconnect();
    return true;
  });
  process.stdout.write(JSON.stringify(results));
}

// Exit only once stdout is flushed: a pipe takes large writes asynchronously.
main().then(
  () => process.stdout.write("", () => process.exit(0)),
  (err) => {
    process.stdout.write(JSON.stringify({ fatal: String(err) }));
    process.exit(1);
  }
);
