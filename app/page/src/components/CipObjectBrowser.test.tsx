import { describe, expect, it, vi } from "vitest";
import { CipObjectBrowser } from "./CipObjectBrowser";
import { DECODERS_KEY } from "../lib/decoderStore";
import { buildEdsIndex, EMPTY_EDS_INDEX } from "../lib/eds";
import { FakeNative } from "../testing/fakeNative";
import { click, mount, settle, type, type Mounted, useFakeNative } from "../testing/render";

let native: FakeNative;
useFakeNative((n) => {
  native = n;
  localStorage.clear();
});

async function browser(eds = EMPTY_EDS_INDEX) {
  const onLog = vi.fn();
  const t = await mount(<CipObjectBrowser eds={eds} onLog={onLog} onClose={() => {}} />);
  await click(t.byTestId("browser-tab-console"));
  return { t, onLog };
}

const input = (t: Mounted, name: string) => t.byTestId<HTMLInputElement>(`console-${name}`);
const closeOf = (dialog: HTMLElement) => [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Close")!;
const genericArgs = () => native.callsOf("cip_generic").map((c) => c.args);

describe("CIP console requests", () => {
  it("Get Attr on 0x01/1/7 sends service 14 without data and shows the reply three ways", async () => {
    const name = [0x08, ...Array.from("ENIP-Sim", (c) => c.charCodeAt(0))];
    native.on("cip_generic", () => name);
    const { t, onLog } = await browser();
    await type(input(t, "attributeId"), "7");
    await click(t.byTestId("console-get"));
    await settle();
    expect(genericArgs()).toEqual([{ service: 14, classId: 1, instanceId: 1, attributeId: 7, data: [] }]);
    expect(onLog).toHaveBeenCalledWith("rx", "CIP svc 0xe cls 0x1 inst 1 attr 7 → 9B");
    expect(t.byTestId("console-describe").textContent).toBe('9 byte(s) · SHORT_STRING: "ENIP-Sim"');
    expect(t.byTestId("hex-dump").textContent).toContain("08 45 4e 49 50 2d 53 69 6d");
    expect(t.byTestId("hex-dump").textContent).toContain("·ENIP-Sim");
  });

  it("the caption and the tip name what the console can send: Send carries no data, so no Forward Open body", async () => {
    native.on("cip_generic", () => [1]);
    const { t } = await browser();
    const caption = t.host.querySelector(`label[for="${input(t, "service").id}"]`)!.textContent;
    expect(caption).toBe("Service (hex), sent by Send without data — 0x0E Get, 0x01 GetAll, 0x05 Reset");
    await click(t.byTestId("console-send"));
    await settle();
    const tip = t.byTestId("console-tip").textContent;
    expect(tip).toContain("only Set Attr (0x10) sends the write data above");
    expect(tip).toContain("ForwardOpen (0x54), ForwardClose (0x4E) or ReadTag (0x4C), cannot be sent from the console");
    expect(tip).not.toContain("supply the ForwardOpen body");
  });

  // field edits, button, what cip_generic receives
  it.each<[string, Record<string, string>, string, Record<string, unknown>]>([
    ["attribute 10", { attributeId: "10" }, "console-get", { service: 14, classId: 1, instanceId: 1, attributeId: 10, data: [] }],
    ["an emptied attribute addresses the instance", { attributeId: "" }, "console-get-all", { service: 1, classId: 1, instanceId: 1, attributeId: null, data: [] }],
    ["class 4C", { classId: "4C" }, "console-get", { service: 14, classId: 76, instanceId: 1, attributeId: 1, data: [] }],
    ["class 0x4c", { classId: "0x4c" }, "console-get", { service: 14, classId: 76, instanceId: 1, attributeId: 1, data: [] }],
    ["Set Attr 0x0100", { data: "0x0100" }, "console-set", { service: 16, classId: 1, instanceId: 1, attributeId: 1, data: [1, 0] }],
    ["Set Attr 01 00", { data: "01 00" }, "console-set", { service: 16, classId: 1, instanceId: 1, attributeId: 1, data: [1, 0] }],
    ["Set Attr 1 2 3", { data: "1 2 3" }, "console-set", { service: 16, classId: 1, instanceId: 1, attributeId: 1, data: [1, 2, 3] }],
    // Send never carries the write data: a leftover 01 must not ride along with a Reset.
    ["Send 0x05 (Reset) with a leftover 01 carries none", { service: "05", data: "01" }, "console-send", { service: 5, classId: 1, instanceId: 1, attributeId: 1, data: [] }],
    ["Send 0x4C carries none", { service: "4C", data: "01 00" }, "console-send", { service: 76, classId: 1, instanceId: 1, attributeId: 1, data: [] }],
    ["Send 0x10 carries none", { service: "10", data: "01 00" }, "console-send", { service: 16, classId: 1, instanceId: 1, attributeId: 1, data: [] }],
    ["Send ignores unreadable write data", { service: "54", data: "zz" }, "console-send", { service: 84, classId: 1, instanceId: 1, attributeId: 1, data: [] }],
    ["Send 0x0E carries none", { data: "01 00" }, "console-send", { service: 14, classId: 1, instanceId: 1, attributeId: 1, data: [] }],
    ["Get Attr ignores bad write data", { data: "zz" }, "console-get", { service: 14, classId: 1, instanceId: 1, attributeId: 1, data: [] }],
  ])("%s", async (_, edits, button, args) => {
    native.on("cip_generic", () => [1, 0, 0, 0]);
    const { t } = await browser();
    for (const [name, text] of Object.entries(edits)) await type(input(t, name), text);
    await click(t.byTestId(button));
    await settle();
    expect(genericArgs()).toEqual([args]);
    expect(t.byTestId("console-describe").textContent).toBe("4 byte(s) · DINT (i32): 1  REAL (f32): 0.0000");
  });

  // field edits, button, the invalid field, the message; nothing is sent
  it.each<[Record<string, string>, string, string, string]>([
    [{ instanceId: "12abc" }, "console-get", "instanceId", "Instance (dec): not a whole decimal number"],
    [{ instanceId: "0x05" }, "console-get", "instanceId", "Instance (dec): not a whole decimal number"],
    [{ classId: "" }, "console-get", "classId", "Class (hex): not a whole hexadecimal number"],
    [{ service: "0E?" }, "console-send", "service", "Service (hex): not a whole hexadecimal number"],
    [{ classId: "zz" }, "console-list", "classId", "Class (hex): not a whole hexadecimal number"],
    [{ data: "1 2 345" }, "console-set", "data", 'Write data: "345" has an odd number of hex digits'],
    [{ data: "01,00" }, "console-set", "data", 'Write data: "01,00" is not hexadecimal'],
  ])("%j refused by %s", async (edits, button, field, message) => {
    const { t } = await browser();
    for (const [name, text] of Object.entries(edits)) await type(input(t, name), text);
    await click(t.byTestId(button));
    await settle();
    expect(native.calls.filter((c) => !c.cmd.startsWith("plugin:"))).toEqual([]);
    expect(input(t, field).getAttribute("aria-invalid")).toBe("true");
    expect(t.byTestId("console-error").textContent).toBe(message);
    await type(input(t, field), "1");
    expect(input(t, field).getAttribute("aria-invalid")).toBe("false");
  });

  it("clears the reply and shows the rejection of a failed request", async () => {
    let fail = false;
    native.on("cip_generic", () => {
      if (fail) throw "CIP error 0x14: Attribute not supported";
      return [5, 0, 0, 0, 0x48, 0x65, 0x6c, 0x6c, 0x6f];
    });
    const { t, onLog } = await browser();
    await click(t.byTestId("console-get"));
    await settle();
    expect(t.byTestId("console-describe").textContent).toBe('9 byte(s) · STRING: "Hello"');
    fail = true;
    await click(t.byTestId("console-get"));
    await settle();
    expect(t.queryByTestId("console-describe")).toBeNull();
    expect(t.byTestId("console-error").textContent).toBe("CIP error 0x14: Attribute not supported");
    expect(onLog).toHaveBeenLastCalledWith("error", "CIP svc 0xe failed: CIP error 0x14: Attribute not supported");
  });

  it("disables the request buttons while a request is under way", async () => {
    const { t } = await browser();
    await click(t.byTestId("console-get"));
    expect(t.byTestId<HTMLButtonElement>("console-send").disabled).toBe(true);
    expect(t.byTestId<HTMLButtonElement>("console-list").disabled).toBe(false);
    native.resolve(native.callsOf("cip_generic")[0].id, []);
    await settle();
    expect(t.byTestId<HTMLButtonElement>("console-send").disabled).toBe(false);
  });
});

describe("CIP console listing and decoders", () => {
  it("lists instances, shows the first as the reply and loads another", async () => {
    native.on("list_class_instances", () => [
      { instance: 1, data: [1] },
      { instance: 2, data: [1, 2] },
      { instance: 3, data: [1, 2, 3] },
    ]);
    const { t, onLog } = await browser();
    await click(t.allByTestId("console-preset")[3]);
    expect(input(t, "classId").value).toBe("0xf5");
    await click(t.byTestId("console-list"));
    await settle();
    expect(native.callsOf("list_class_instances")[0].args).toEqual({ classId: 245, max: 256 });
    expect(onLog).toHaveBeenCalledWith("rx", "Listed 3 instances of class 0xf5");
    const list = t.byTestId<HTMLSelectElement>("console-instances");
    expect([...list.options].map((o) => o.textContent)).toEqual(["Load instance…", "Instance 1 — 1B", "Instance 2 — 2B", "Instance 3 — 3B"]);
    expect(t.byTestId("console-describe").textContent).toBe("1 byte(s) · BOOL/SINT (u8): 1  (0x1)");
    await type(list, "3");
    expect(t.byTestId("console-describe").textContent).toBe("3 byte(s) · 3 byte(s)");
    expect(list.value).toBe("");

    native.on("list_class_instances", () => {
      throw "Not connected";
    });
    await click(t.byTestId("console-list"));
    await settle();
    expect(t.byTestId("console-error").textContent).toBe("Not connected");
    expect(t.byTestId("console-describe").textContent).toBe("3 byte(s) · 3 byte(s)");
    expect(onLog).toHaveBeenCalledTimes(1);
  });

  it("says when a listing found no instances, and shows a listing stopped at its first instance as a failure", async () => {
    native.on("list_class_instances", () => []);
    const { t, onLog } = await browser();
    await click(t.byTestId("console-list"));
    await settle();
    expect(t.byTestId("console-no-instances").textContent).toBe("No instances found in class 0x1");
    expect(onLog).toHaveBeenCalledWith("rx", "Listed 0 instances of class 0x1");

    native.on("list_class_instances", () => ({ instances: [], stopped_early: "Stopped at instance 1: Session closed" }));
    await type(input(t, "classId"), "0xf5");
    await click(t.byTestId("console-list"));
    await settle();
    expect(t.byTestId("console-error").textContent).toBe("Stopped at instance 1: Session closed");
    expect(t.byTestId("console-no-instances").textContent).toBe("No instances found in class 0x1");
    expect(onLog).toHaveBeenCalledTimes(1);

    // Regression: an empty listing that ended on misses said nothing of them.
    const why = "no answer with data for instances 1–3: 0x08 service not supported";
    native.on("list_class_instances", () => ({ instances: [], stopped_early: null, ended_on_misses: why }));
    await click(t.byTestId("console-list"));
    await settle();
    expect(t.queryByTestId("console-error")).toBeNull();
    expect(t.byTestId("console-no-instances").textContent).toBe(`No instances found in class 0xf5${why}`);
    expect(t.byTestId("console-no-instances-why").textContent).toBe(why);
  });

  it("decodes the reply with a decoder defined in the editor and keeps the console across tabs", async () => {
    localStorage.setItem(DECODERS_KEY, JSON.stringify([{ id: "d1", name: "Identity head", fields: [{ name: "vendor", type: "uint16", size: 0 }] }]));
    native.on("cip_generic", () => [0x01, 0x00, 0x0c, 0x00, 0x10, 0x00]);
    const { t } = await browser();
    expect([...t.byTestId<HTMLSelectElement>("console-decoder").options].map((o) => o.textContent)).toEqual(["No decoder", "Identity head"]);
    await type(t.byTestId<HTMLSelectElement>("console-decoder"), "d1");
    await click(t.byTestId("console-get-all"));
    await settle();
    const cells = () => [...t.byTestId("console-decoded").querySelectorAll("tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(cells()).toEqual([["0", "vendor", "uint16", "1"]]);

    await click(t.byTestId("console-decoders"));
    await click(t.byTestId("field-add"));
    await type(t.allByTestId<HTMLSelectElement>("field-type")[1], "uint16");
    await click(closeOf(t.byTestId("decoders-dialog")));
    expect(t.queryByTestId("decoders-dialog")).toBeNull();
    expect(cells()).toEqual([
      ["0", "vendor", "uint16", "1"],
      ["2", "field2", "uint16", "12"],
    ]);

    await click(t.byTestId("browser-tab-tree"));
    await click(t.byTestId("browser-tab-console"));
    expect(cells()).toHaveLength(2);

    await click(t.byTestId("console-decoders"));
    await click(t.byTestId("decoder-delete"));
    await click(closeOf(t.byTestId("decoders-dialog")));
    expect(t.byTestId<HTMLSelectElement>("console-decoder").value).toBe("");
    expect(t.queryByTestId("console-decoded")).toBeNull();
  });

  it("shows the tree first and the EDS parameter count", async () => {
    const eds = buildEdsIndex({ fileName: "x.eds", params: [{ number: 1, name: "A" }, { number: 2, name: "B" }], assemblies: [], enums: [] });
    const t = await mount(<CipObjectBrowser eds={eds} onLog={() => {}} onClose={() => {}} />);
    expect(t.byTestId("browser-tab-tree").getAttribute("aria-pressed")).toBe("true");
    expect(t.queryByTestId("cip-tree")).not.toBeNull();
    expect(t.byTestId("browser-eds").textContent).toBe("EDS: 2 params");
  });
});
