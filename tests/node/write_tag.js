#!/usr/bin/env node
// Writes one tag of our simulated adapter with st-ethernet-ip, an independent
// EtherNet/IP client, as an outside tool would.
//
// Usage: node write_tag.js <port> <program> <tag> <DINT|REAL|BOOL> <value>
// The tag is program-scoped: "Program:<program>.<tag>". Output (stdout): one JSON
// object, {"ok": true} or {"error": text}.
"use strict";

const config = require("st-ethernet-ip/dist/config");
const { Controller, Tag, EthernetIP } = require("st-ethernet-ip");

const [portText, program, name, typeName, valueText] = process.argv.slice(2);
// The library always dials 44818; the adapter runs on an ephemeral port.
config.EIP_PORT = Number(portText);
// The library reports some errors with console.log; keep stdout for the result.
console.log = (...args) => console.error(...args);

const type = EthernetIP.CIP.DataTypes.Types[typeName];
const value = typeName === "BOOL" ? valueText === "true" : Number(valueText);

async function main() {
  if (type === undefined) throw new Error(`unknown type ${typeName}`);
  const plc = new Controller(false, { unconnectedSendTimeout: 2000 });
  plc.timeout_sp = 3000;
  await plc.connect("127.0.0.1", 0, false);
  try {
    const tag = new Tag(name, program, type);
    tag.value = value;
    await plc.writeTag(tag);
  } finally {
    await plc.disconnect();
  }
}

main().then(
  () => process.stdout.write(JSON.stringify({ ok: true }), () => process.exit(0)),
  (err) => process.stdout.write(JSON.stringify({ error: String((err && err.message) || err) }), () => process.exit(1))
);
