#!/usr/bin/env node
// Encodes and decodes with st-ethernet-ip, an independent EtherNet/IP library, so
// that the C++ check can compare our bytes with its bytes case by case.
//
// Usage: node encode_check.js <cases.json>
// Input: {"cases": [{"op": ..., ...}, ...]}; hex strings carry bytes.
// Output (stdout): {"results": [{"hex": ...} | {"value": ..., "type": ...} | {"error": ...}, ...]},
// one result per case, in order. A case that the library refuses gives an error
// result, not a failed run.
"use strict";

const fs = require("fs");
const { EthernetIP, Tag } = require("st-ethernet-ip");

const { encapsulation, CIP } = EthernetIP;
const { LOGICAL, DATA } = CIP.EPATH.segments;

const fromHex = (hex) => Buffer.from(hex || "", "hex");

function epath(c) {
  const parts = [LOGICAL.build(LOGICAL.types.ClassID, c.class), LOGICAL.build(LOGICAL.types.InstanceID, c.instance)];
  if (c.attribute !== undefined && c.attribute !== null) {
    parts.push(LOGICAL.build(LOGICAL.types.AttributeID, c.attribute));
  }
  return Buffer.concat(parts);
}

// JSON has no BigInt; a LINT value comes back as decimal text.
function plain(value) {
  if (typeof value === "bigint") return value.toString();
  if (Array.isArray(value)) return value.map(plain);
  if (typeof value === "number" && !Number.isFinite(value)) return String(value);
  return value;
}

const ops = {
  read_tag: (c) => new Tag(c.name).generateReadMessageRequest(c.elements),
  // The Tag class takes names of at most 40 bytes; longer ones through its segment builder.
  read_tag_segment: (c) => {
    const count = Buffer.alloc(2);
    count.writeUInt16LE(c.elements, 0);
    return CIP.MessageRouter.build(CIP.MessageRouter.services.READ_TAG, DATA.build(c.name), count);
  },
  write_tag: (c) => new Tag(c.name, null, c.type).generateWriteMessageRequest(c.value, c.elements),
  epath: (c) => epath(c),
  cip_request: (c) => CIP.MessageRouter.build(c.service, epath(c), fromHex(c.data)),
  register_session: () => encapsulation.registerSession(),
  unregister_session: (c) => encapsulation.unregisterSession(c.session),
  send_rr_data: (c) => encapsulation.sendRRData(c.session, fromHex(c.data), 0),
  send_unit_data: (c) => encapsulation.sendUnitData(c.session, fromHex(c.data), c.connection_id, c.sequence),
  // A whole Read Tag reply: the library strips the reply header itself, then reads
  // the type and the value the way it does for a controller's reply.
  read_tag_reply: (c) => {
    const reply = CIP.MessageRouter.parse(fromHex(c.reply));
    if (reply.generalStatusCode !== 0) return { error: `status ${reply.generalStatusCode}` };
    const tag = new Tag(c.name || "T");
    tag.parseReadMessageResponse(reply.data);
    return { value: plain(tag.controller_value), type: tag.state.tag.type };
  },
};

function run(c) {
  const op = ops[c.op];
  if (!op) return { error: `unknown op ${c.op}` };
  try {
    const out = op(c);
    return Buffer.isBuffer(out) ? { hex: out.toString("hex") } : out;
  } catch (e) {
    return { error: String(e && e.message ? e.message : e) };
  }
}

const input = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
process.stdout.write(JSON.stringify({ results: input.cases.map(run) }));
