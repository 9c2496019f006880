import { describe, expect, it, vi } from "vitest";
import { CipObjectTree } from "./CipObjectTree";
import { buildEdsIndex, EMPTY_EDS_INDEX } from "../lib/eds";
import { FakeNative } from "../testing/fakeNative";
import { click, mount, settle, type Mounted, useFakeNative } from "../testing/render";

let native: FakeNative;
useFakeNative((n) => (native = n));

const FLOAT_400 = [0x00, 0x00, 0xc8, 0x43];

async function tree(eds = EMPTY_EDS_INDEX) {
  const onLog = vi.fn();
  const t = await mount(<CipObjectTree eds={eds} onLog={onLog} />);
  return { t, onLog };
}

const valueOf = (t: Mounted, c: number, a: number) => t.byTestId(`tree-attr-${c}-${a}`).querySelector('[data-testid="attr-value"]')!.textContent;
const labelOf = (t: Mounted, c: number, a: number) => t.byTestId(`tree-attr-${c}-${a}`).querySelector('[data-testid="attr-label"]')!.textContent;

describe("CipObjectTree", () => {
  it("starts with Identity expanded and unread, the others collapsed", async () => {
    const { t } = await tree();
    expect(t.byTestId("tree-class-1").getAttribute("aria-expanded")).toBe("true");
    expect(t.byTestId("tree-class-1").textContent).toBe("▾Identity (0x01)");
    expect(t.byTestId("tree-class-245").textContent).toBe("▸TCP/IP Interface (0xF5)");
    expect(valueOf(t, 1, 7)).toBe("—");
    expect(native.calls).toEqual([]);
  });

  it("reads every attribute of instance 1 and lists once per class", async () => {
    native.on("cip_get_attribute", ({ attributeId }) => (attributeId === 5 ? [0xc0, 0xa8, 1, 10, 255, 255, 255, 0, 0xc0, 0xa8, 1, 1] : [2, 0, 0, 0]));
    native.on("list_class_instances", () => []);
    const { t, onLog } = await tree();
    await click(t.byTestId("tree-class-245"));
    await settle();
    expect(native.callsOf("cip_get_attribute").map((c) => c.args)).toEqual(
      [1, 2, 3, 4, 5, 6].map((a) => ({ classId: 245, instanceId: 1, attributeId: a })),
    );
    expect(native.callsOf("list_class_instances").map((c) => c.args)).toEqual([{ classId: 245, max: 256 }]);
    expect(valueOf(t, 245, 1)).toBe("0x00000002");
    expect(valueOf(t, 245, 2)).toBe("02 00 00 00");
    expect(valueOf(t, 245, 5)).toBe("IP 192.168.1.10  Mask 255.255.255.0  GW 192.168.1.1");
    expect(onLog).toHaveBeenCalledWith("rx", "Get f5/1/5 → 12B");
    expect(onLog).toHaveBeenCalledWith("rx", "Class 0xf5 → 0 instance(s)");

    await click(t.byTestId("tree-class-245"));
    expect(t.queryByTestId("tree-attr-245-1")).toBeNull();
    await click(t.byTestId("tree-class-245"));
    await settle();
    // The empty listing succeeded: expanding again only reads.
    expect(native.callsOf("cip_get_attribute")).toHaveLength(12);
    expect(native.callsOf("list_class_instances")).toHaveLength(1);
  });

  it("logs a listing that the native side stopped early", async () => {
    native.on("cip_get_attribute", () => FLOAT_400);
    native.on("list_class_instances", () => ({
      instances: [{ instance: 1, data: [1] }],
      stopped_early: "Stopped at instance 2: No reply from the device within 5 s",
    }));
    const { t, onLog } = await tree();
    await click(t.byTestId("tree-class-245"));
    await settle();
    expect(onLog).toHaveBeenCalledWith("rx", "Class 0xf5 → 1 instance(s)");
    expect(onLog).toHaveBeenCalledWith(
      "info",
      "Listing of class 0xf5 stopped early: Stopped at instance 2: No reply from the device within 5 s",
    );
  });

  it("shows a failed read's error beside the last value and lists a failed class again", async () => {
    let answer: "ok" | "fail" = "ok";
    native.on("cip_get_attribute", () => {
      if (answer === "fail") throw "Timed out";
      return FLOAT_400;
    });
    native.on("list_class_instances", () => {
      throw "Not connected";
    });
    const { t, onLog } = await tree();
    await click(t.byTestId("tree-class-78"));
    await settle();
    expect(valueOf(t, 78, 1)).toBe("400 V");
    expect(onLog).toHaveBeenCalledWith("error", "List instances 0x4e failed: Not connected");

    answer = "fail";
    const row = t.byTestId("tree-attr-78-1");
    await click(row.querySelector('[data-testid="attr-read"]')!);
    await settle();
    expect(valueOf(t, 78, 1)).toBe("400 V ⚠ Timed out");
    expect(onLog).toHaveBeenCalledWith("error", "Get 4e/1/1 failed: Timed out");
    // Never read successfully: the error alone.
    await click(t.byTestId("tree-attr-1-1").querySelector('[data-testid="attr-read"]')!);
    await settle();
    expect(valueOf(t, 1, 1)).toBe("⚠ Timed out");

    answer = "ok";
    await click(row.querySelector('[data-testid="attr-read"]')!);
    await settle();
    expect(valueOf(t, 78, 1)).toBe("400 V");

    await click(t.byTestId("tree-class-78"));
    await click(t.byTestId("tree-class-78"));
    await settle();
    expect(native.callsOf("list_class_instances")).toHaveLength(2);
  });

  // A listing that stopped before its first instance, as the native side answers it.
  it.each<[string, () => unknown]>([
    ["a rejection", () => {
      throw "Stopped at instance 1: No reply from the device within 5 s";
    }],
    ["an empty list stopped early", () => ({ instances: [], stopped_early: "Stopped at instance 1: No reply from the device within 5 s" })],
  ])("a listing stopped at its first instance (%s) is a failure, listed again at the next expansion", async (_, stopped) => {
    native.on("cip_get_attribute", () => FLOAT_400);
    native.on("list_class_instances", stopped);
    const { t, onLog } = await tree();
    const expand = async () => {
      await click(t.byTestId("tree-class-245"));
      await click(t.byTestId("tree-class-245"));
      await settle();
    };
    await click(t.byTestId("tree-class-245"));
    await settle();
    expect(onLog).toHaveBeenCalledWith("error", "List instances 0xf5 failed: Stopped at instance 1: No reply from the device within 5 s");
    expect(t.queryByTestId("tree-no-instances-245")).toBeNull();

    native.on("list_class_instances", () => []);
    await expand();
    expect(native.callsOf("list_class_instances")).toHaveLength(2);
    expect(t.byTestId("tree-no-instances-245").textContent).toBe("No instances found in class 0xf5");
    await expand();
    expect(native.callsOf("list_class_instances")).toHaveLength(2);
  });

  // Regression: a device whose class 4 starts at instance 150, or that refuses
  // every probe, showed a class without instances and no word why.
  it("shows why an empty listing ended beside it, and nothing more beside an empty list that did not say", async () => {
    const why = "no answer with data for instances 1–3: 0x05 path destination unknown";
    native.on("list_class_instances", () => ({ instances: [], stopped_early: null, ended_on_misses: why }));
    const { t, onLog } = await tree();
    await click(t.byTestId("tree-class-4"));
    await settle();
    expect(t.byTestId("tree-no-instances-4").textContent).toBe(`No instances found in class 0x4${why}`);
    expect(t.byTestId("tree-no-instances-4-why").textContent).toBe(why);
    expect(onLog).toHaveBeenCalledWith("rx", "Class 0x4 → 0 instance(s)");

    native.on("list_class_instances", () => []);
    await click(t.byTestId("tree-list-4"));
    await settle();
    expect(t.byTestId("tree-no-instances-4").textContent).toBe("No instances found in class 0x4");
    expect(t.queryByTestId("tree-no-instances-4-why")).toBeNull();
  });

  it("marks a listing under way and shows the instances found", async () => {
    native.on("cip_get_attribute", () => [1]);
    const { t } = await tree();
    await click(t.byTestId("tree-class-4"));
    const button = t.byTestId<HTMLButtonElement>("tree-list-4");
    expect(button.textContent).toBe("Listing…");
    expect(button.disabled).toBe(true);
    const call = native.callsOf("list_class_instances")[0];
    native.resolve(call.id, [
      { instance: 1, data: Array.from({ length: 20 }, (_, i) => i) },
      { instance: 2, data: [0xab] },
    ]);
    await settle();
    expect(button.textContent).toBe("List Instances");
    expect(t.byTestId("tree-class-4").textContent).toBe("▾Assembly (0x04)(2 inst)");
    const rows = [...t.byTestId("tree-instances").children].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["inst 1", "20B", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f…"],
      ["inst 2", "1B", "ab"],
    ]);
  });

  it("labels attributes by EDS parameter names", async () => {
    const eds = buildEdsIndex({
      fileName: "x.eds",
      params: [
        { number: 1, name: "Motor Speed", class: 79, instance: 1, attribute: 8 },
        { number: 2, name: "Product Name", class: 1, instance: 1, attribute: 7 },
      ],
      assemblies: [],
      enums: [],
    });
    native.on("cip_get_attribute", () => FLOAT_400);
    native.on("list_class_instances", () => []);
    const { t } = await tree(eds);
    await click(t.byTestId("tree-class-79"));
    expect(labelOf(t, 79, 8)).toBe("Motor Speed (Power)");
    expect(labelOf(t, 79, 6)).toBe("Nominal Power");
    expect(labelOf(t, 1, 7)).toBe("Product Name");
  });
});
