#!/usr/bin/env node
// Drives our simulated adapter with st-ethernet-ip, an independent EtherNet/IP
// client, in unconnected messaging mode (every request inside Unconnected Send).
//
// Usage: node adapter_client_check.js <port> [list | types | paths | connected | until-closed]
// The adapter must listen on 127.0.0.1:<port> with the tags DintTag (DINT),
// RealTag (REAL), BoolTag (BOOL) and SintTag (SINT); "types" also needs IntTag
// (INT), LintTag (LINT), DintArr (DINT, several elements) and Drive, a structure
// tag whose template has a REAL member RatedSpeed. Output (stdout), one JSON
// object: each step's result or its error text, so the C++ side decides what
// must pass.
//   list: only connect and list the tags (a large table, paged by the client).
//   types: reads by type, SINT, INT and LINT writes, array elements, a
//          whole-structure write read back, writes a controller refuses.
//   paths: needs Program:Main.Tank[1].Level (REAL), Program:Main.Tank[1].InletValve
//          (BOOL), DintArr and Drive as for "types": names with an element in the
//          middle, read and written whole, every listed tag read back, element
//          counts other than one.
//   connected: the same session in connected messaging, then its disconnect.
//   until-closed: reads DintTag until a read fails (at most 30 s).
//   strings: writes STRING tags TextCip, TextStruct, TextOwn, TextShort,
//            TextShortType and TextLong (each "x" before) in the published
//            forms, this system's own and forms that are neither.
"use strict";

const config = require("st-ethernet-ip/dist/config");
const { Controller, Tag, EthernetIP, Structure } = require("st-ethernet-ip");
const { Template } = require("st-ethernet-ip/dist/structure");

const port = Number(process.argv[2]);
const mode = process.argv[3] || "all";
const listOnly = mode === "list";
// The library always dials 44818; the check runs on an ephemeral port.
config.EIP_PORT = port;

const { DINT, REAL, BOOL, SINT, INT, LINT } = EthernetIP.CIP.DataTypes.Types;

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

// A refusal carries the CIP status; a BigInt (LINT) goes out as its text.
function errorText(err) {
  if (err && err.generalStatusCode !== undefined) return `status 0x${err.generalStatusCode.toString(16)}`;
  return String((err && err.message) || err);
}

async function step(results, name, fn) {
  try {
    const value = await fn();
    results[name] = { ok: typeof value === "bigint" ? value.toString() : value };
  } catch (err) {
    results[name] = { error: errorText(err) };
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

async function readTyped(plc, name) {
  const tag = new Tag(name);
  await plc.readTag(tag);
  const value = tag.value;
  return { type: tag.type, value: typeof value === "bigint" ? value.toString() : value };
}

// A Write Tag whose data (type word on) is given as bytes; the library builds
// the path and the framing around it.
class RawWriteTag extends Tag {
  constructor(name, data) {
    super(name);
    this.state.tag.value = data;
  }
  generateWriteMessageRequest() {
    const { MessageRouter } = EthernetIP.CIP;
    return MessageRouter.build(MessageRouter.services.WRITE_TAG, this.path, this.state.tag.value);
  }
}

// The predefined STRING structure as a controller's template describes it:
// LEN and DATA, 88 bytes, its structure handle.
function stringTemplate() {
  const t = new Template();
  t._name = "STRING";
  t._members = [{ name: "LEN" }, { name: "DATA" }];
  t._attributes.StructureSize = 88;
  t._attributes.StructureHandle = 0x0fce;
  return t;
}

async function stringCases(plc, results) {
  const hello = Buffer.from("hello world");
  const cipString = (text) => {
    const len = Buffer.alloc(2);
    len.writeUInt16LE(text.length);
    return Buffer.concat([Buffer.from([0xd0, 0x00, 0x01, 0x00]), len, text]);
  };
  await step(results, "write_cip_string", () => plc.writeTag(new RawWriteTag("TextCip", cipString(hello))).then(() => true));
  await step(results, "write_string_structure", async () => {
    const tag = new Structure("TextStruct", { getTemplateByTag: () => stringTemplate() });
    tag.value = "hello world";
    await plc.writeTag(tag);
    return true;
  });
  const own = Buffer.alloc(92);
  Buffer.from([0xd0, 0x00, 0x01, 0x00, hello.length]).copy(own);
  hello.copy(own, 8);
  await step(results, "write_own_string", () => plc.writeTag(new RawWriteTag("TextOwn", own)).then(() => true));
  const oneByteLength = Buffer.concat([Buffer.from([0xd0, 0x00, 0x01, 0x00, hello.length]), hello]);
  await step(results, "write_one_byte_length", () =>
    plc.writeTag(new RawWriteTag("TextShort", oneByteLength)).then(() => true)
  );
  await step(results, "write_short_string_type", () =>
    writeValue(plc, "TextShortType", EthernetIP.CIP.DataTypes.Types.SHORT_STRING, "hello world")
  );
  await step(results, "write_too_long", () =>
    plc.writeTag(new RawWriteTag("TextLong", cipString(Buffer.alloc(83, 0x61)))).then(() => true)
  );
}

async function typesCases(plc, results) {
  await step(results, "read_sint", () => readTyped(plc, "SintTag"));
  await step(results, "read_int", () => readTyped(plc, "IntTag"));
  await step(results, "read_lint", () => readTyped(plc, "LintTag"));
  await step(results, "write_sint", () => writeValue(plc, "SintTag", SINT, -100));
  await step(results, "reread_sint", () => readTyped(plc, "SintTag"));
  await step(results, "write_int", () => writeValue(plc, "IntTag", INT, -1000));
  await step(results, "write_lint", () => writeValue(plc, "LintTag", LINT, -5000000000n));
  await step(results, "reread_lint", () => readTyped(plc, "LintTag"));
  // A REAL to a SINT tag: a controller refuses it.
  await step(results, "write_real_to_sint", () => writeValue(plc, "SintTag", REAL, 1.5));
  await step(results, "write_element_3", () => writeValue(plc, "DintArr[3]", DINT, 33));
  await step(results, "read_element_3", () => readValue(plc, "DintArr[3]"));
  await step(results, "write_element_0", () => writeValue(plc, "DintArr[0]", DINT, 10));
  await step(results, "read_element_0", () => readValue(plc, "DintArr[0]"));
  await step(results, "tag_list", async () => {
    await plc.getControllerTagList(plc.state.tagList);
    return true;
  });
  // The template as the library read it (Get_Attribute_List, then the definition).
  await step(results, "template", async () => {
    const t = plc.state.tagList.getTemplateByTag("Drive");
    const a = t._attributes;
    return {
      name: t._name,
      members: t._members.map((m) => m.name),
      words: a.ObjDefinitionSize,
      size: a.StructureSize,
      count: a.MemberCount,
      handle: a.StructureHandle,
    };
  });
  await step(results, "write_structure", async () => {
    const drive = new Structure("Drive", plc.state.tagList);
    await plc.readTag(drive);
    drive.value.RatedSpeed = 1500;
    await plc.writeTag(drive);
    return true;
  });
  await step(results, "reread_structure", async () => {
    const drive = new Structure("Drive", plc.state.tagList);
    await plc.readTag(drive);
    return drive.value;
  });
  await step(results, "read_member", () => readValue(plc, "Drive.RatedSpeed"));
  // Writes a controller refuses: a structure under another handle, a DINT with
  // a second value's bytes after it.
  const rawWrite = (name, hex) =>
    rawExchange(plc, "Write Tag", new RawWriteTag(name, Buffer.from(hex, "hex")).generateWriteMessageRequest());
  await step(results, "write_structure_other_handle", () =>
    rawWrite("Drive", "a00299990100" + "00".repeat(12))
  );
  await step(results, "write_dint_8_bytes", () => rawWrite("DintArr", "c4000100090000000a000000"));
}

// One request as the library builds it, and the adapter's one answer as the
// library reads it (the library's own read retries on some statuses).
function rawExchange(plc, event, request) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event} reply`)), 3000);
    plc.once(event, (err, data) => {
      clearTimeout(timer);
      resolve(err ? { status: err.generalStatusCode, ext: err.extendedStatus } : { status: 0, data: [...data] });
    });
    plc.write_cip(request);
  });
}

async function pathsCases(plc, results) {
  await step(results, "read_whole_name", () => readValue(plc, "Program:Main.Tank[1].Level"));
  await step(results, "read_program_scoped", async () => {
    const tag = new Tag("Tank[1].Level", "Main");
    await plc.readTag(tag);
    return tag.value;
  });
  await step(results, "write_valve", async () => {
    const tag = new Tag("Tank[1].InletValve", "Main", BOOL);
    tag.value = false;
    await plc.writeTag(tag);
    return true;
  });
  await step(results, "reread_valve", () => readValue(plc, "Program:Main.Tank[1].InletValve"));
  await step(results, "read_other_tank", () => readValue(plc, "Program:Main.Tank[2].Level"));
  await step(results, "read_member_after_element_0", () => readValue(plc, "Drive[0].RatedSpeed"));
  await step(results, "read_member_of_array", () => readValue(plc, "DintArr[0].X"));
  // Every tag the client lists reads back by the name it lists.
  await step(results, "listed_reads", async () => {
    const tags = await plc.getControllerTagList(plc.state.tagList);
    const out = {};
    for (const t of tags) {
      if (t.name.startsWith("Program:") || (t.type && t.type.structure)) continue;
      const name = t.program ? `Program:${t.program}.${t.name}` : t.name;
      try {
        const tag = new Tag(t.name, t.program || null);
        await plc.readTag(tag);
        out[name] = tag.value;
      } catch (err) {
        out[name] = { error: errorText(err) };
      }
    }
    return out;
  });
  // Element counts other than one: refused as past the end, nothing changed.
  const arr = new Tag("DintArr", null, DINT);
  await step(results, "read_10_elements", () => rawExchange(plc, "Read Tag", arr.generateReadMessageRequest(10)));
  await step(results, "read_1_element", () => rawExchange(plc, "Read Tag", arr.generateReadMessageRequest(1)));
  await step(results, "write_3_elements", () =>
    rawExchange(plc, "Write Tag", arr.generateWriteMessageRequest([9, 10, 11]))
  );
  await step(results, "reread_array", () => readValue(plc, "DintArr"));
}

async function readUntilClosed(plc, results) {
  const until = Date.now() + 30000;
  let reads = 0;
  let error = null;
  // The library answers a read on a closed socket with its time-out; the end of
  // the stream itself is what the adapter sent.
  let ended = false;
  plc.on("end", () => {
    ended = true;
  });
  while (Date.now() < until && error === null) {
    try {
      await readValue(plc, "DintTag");
      reads += 1;
    } catch (err) {
      error = errorText(err);
    }
  }
  results.until_closed = { reads, error, ended };
}

async function main() {
  const results = {};
  const connected = mode === "connected";
  const plc = new Controller(connected, { unconnectedSendTimeout: 2000 });
  plc.timeout_sp = 3000;
  await step(results, "connect", async () => {
    await plc.connect("127.0.0.1", 0, false);
    return true;
  });
  if (results.connect.error) {
    process.stdout.write(JSON.stringify(results));
    return;
  }
  if (mode === "until-closed") {
    await readUntilClosed(plc, results);
    process.stdout.write(JSON.stringify(results));
    return;
  }
  if (mode === "types" || mode === "paths" || mode === "strings") {
    await { types: typesCases, paths: pathsCases, strings: stringCases }[mode](plc, results);
    await step(results, "disconnect", async () => {
      await plc.disconnect();
      return true;
    });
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
