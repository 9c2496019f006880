import { describe, expect, it, vi } from "vitest";
import { DiscoverDialog, DISCOVERY_EMPTY_IDLE, DISCOVERY_EMPTY_SCANNING } from "./DiscoverDialog";
import { IdentityDialog } from "./IdentityDialog";
import { FakeNative } from "../testing/fakeNative";
import { device } from "../testing/devices";
import { click, mount, settle, type, type Mounted, useFakeNative } from "../testing/render";

let native: FakeNative;
useFakeNative((n) => (native = n));

const rowsText = (m: Mounted) => m.allByTestId("discover-table-row").map((r) => r.querySelector('[data-column="host"]')!.textContent);
const emptyText = (m: Mounted) => m.queryByTestId("discover-table-empty")?.textContent;

describe("DiscoverDialog", () => {
  it("scans at once with 3000 ms, lists the answer sorted, and counts it", async () => {
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    const [call] = native.callsOf("discover_devices");
    expect(call.args).toEqual({ timeoutMs: 3000 });
    // While the scan runs: the scanning texts and a disabled field and button.
    expect(emptyText(m)).toBe(DISCOVERY_EMPTY_SCANNING);
    expect(m.byTestId("discover-count").textContent).toBe("0 devices found");
    expect(m.byTestId<HTMLButtonElement>("discover-rescan").textContent).toBe("Scanning…");
    expect(m.byTestId<HTMLButtonElement>("discover-rescan").disabled).toBe(true);
    expect(m.byTestId<HTMLInputElement>("discover-timeout").disabled).toBe(true);

    native.resolve(call.id, ["192.168.1.10", "192.168.1.9", "10.0.0.2"].map((host) => device({ host })));
    await settle();
    expect(rowsText(m)).toEqual(["10.0.0.2:44818", "192.168.1.9:44818", "192.168.1.10:44818"]);
    expect(m.byTestId("discover-count").textContent).toBe("3 devices found");
    expect(m.byTestId("discover-rescan").textContent).toBe("Rescan");
  });

  it("sends the Timeout as typed, below the field's step and emptied to 0 included, from the next scan on", async () => {
    native.on("discover_devices", () => [device()]);
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    await settle();
    expect(m.byTestId("discover-count").textContent).toBe("1 device found");
    const sent = [];
    for (const typed of ["200", "", "60000"]) {
      await type(m.byTestId("discover-timeout"), typed);
      await click(m.byTestId("discover-rescan"));
      await settle();
      sent.push(native.callsOf("discover_devices").at(-1)!.args.timeoutMs);
    }
    expect(sent).toEqual([200, 0, 60000]);
  });

  it.each([
    ["-5", "The time limit cannot be negative."],
    ["1.5", "The time limit is a whole number of milliseconds."],
    ["60001", "The time limit is at most 60000 ms (60 s)."],
    ["1e12", "The time limit is at most 60000 ms (60 s)."],
  ])("refuses a Timeout of %s with its reason and sends nothing, keeping the list", async (typed, reason) => {
    native.on("discover_devices", () => [device()]);
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    await settle();
    const field = m.byTestId<HTMLInputElement>("discover-timeout");
    await type(field, typed);
    expect(m.byTestId("discover-timeout-problem").textContent).toBe(reason);
    expect(field.getAttribute("aria-describedby")).toBe(m.byTestId("discover-timeout-problem").id);
    expect(m.byTestId<HTMLButtonElement>("discover-rescan").disabled).toBe(true);
    await click(m.byTestId("discover-rescan"));
    await settle();
    expect(native.callsOf("discover_devices")).toHaveLength(1);
    expect(rowsText(m)).toHaveLength(1);
    // A mended limit scans again.
    await type(field, "1000");
    expect(m.queryByTestId("discover-timeout-problem")).toBeNull();
    await click(m.byTestId("discover-rescan"));
    expect(native.callsOf("discover_devices").at(-1)!.args).toEqual({ timeoutMs: 1000 });
  });

  it("says when the native side cut the list short", async () => {
    native.on("discover_devices", () => ({ devices: [device()], truncated: true }));
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    await settle();
    expect(rowsText(m)).toHaveLength(1);
    expect(m.byTestId("discover-count").textContent).toBe("1 device found · List cut short: too many replies");
    native.on("discover_devices", () => ({ devices: [], truncated: false }));
    await click(m.byTestId("discover-rescan"));
    await settle();
    expect(m.queryByTestId("discover-truncated")).toBeNull();
  });

  // Regression: a broadcast that could not be sent read "No devices. Check
  // subnet", though nothing could have answered; the native side's reason shows.
  it("shows why the request was not sent, and the hint again once a scan sends", async () => {
    const failure = "The discovery broadcast could not be sent: Network is unreachable";
    native.on("discover_devices", () => ({ devices: [], truncated: false, send_failure: failure }));
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    await settle();
    expect(emptyText(m)).toBe(failure);
    native.on("discover_devices", () => ({ devices: [], truncated: false, send_failure: null }));
    await click(m.byTestId("discover-rescan"));
    await settle();
    expect(emptyText(m)).toBe(DISCOVERY_EMPTY_IDLE);
  });

  // Regression: a refused scan read "0 devices found · No devices. Check subnet".
  it("shows a failed scan's failure, not a count and a hint, until a scan answers", async () => {
    const refusal = "invalid args `timeoutMs` for command `discover_devices`: invalid value: integer `70000`, expected at most 60000";
    native.on("discover_devices", () => {
      throw refusal;
    });
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    await settle();
    expect(emptyText(m)).toBe(`Discovery failed: ${refusal}`);
    expect(m.byTestId("discover-count").textContent).toBe("");
    native.on("discover_devices", () => []);
    await click(m.byTestId("discover-rescan"));
    await settle();
    expect(emptyText(m)).toBe(DISCOVERY_EMPTY_IDLE);
    expect(m.byTestId("discover-count").textContent).toBe("0 devices found");
  });

  it("connects to the clicked device's own host and port, an IPv6 host included", async () => {
    native.on("discover_devices", () => [device({ host: "192.168.1.20" }), device({ host: "fe80::1", port: 2222 })]);
    const onConnect = vi.fn();
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={onConnect} />);
    await settle();
    const rows = m.allByTestId("discover-table-row");
    await click(rows[0]);
    await click(rows[1]);
    expect(onConnect.mock.calls).toEqual([
      ["192.168.1.20", 44818],
      ["fe80::1", 2222],
    ]);
  });

  it("changes nothing when the scan answers after closing", async () => {
    const m = await mount(<DiscoverDialog onClose={() => {}} onConnect={() => {}} />);
    const [call] = native.callsOf("discover_devices");
    m.unmount();
    native.resolve(call.id, [device()]);
    await settle();
    expect(document.body.textContent).toBe("");
  });
});

describe("IdentityDialog", () => {
  const identity = {
    vendor_id: 1,
    vendor_name: "Rockwell Automation / Allen-Bradley",
    device_type: 12,
    product_code: 0x37,
    revision_major: 20,
    revision_minor: 11,
    status: 0x30,
    serial_number: 0x12345678,
    product_name: "ENIP-Sim",
  };

  it("waits, then shows the rows of the answer", async () => {
    const m = await mount(<IdentityDialog onClose={() => {}} />);
    expect(m.byTestId("identity-waiting").textContent).toBe("Reading Identity object (0x01)…");
    native.resolve(native.callsOf("get_device_identity")[0].id, identity);
    await settle();
    const rows = m.allByTestId("identity-row").map((r) => [...r.children].map((c) => c.textContent));
    expect(rows[0]).toEqual(["Product", "ENIP-Sim"]);
    expect(rows[3]).toEqual(["Device Type", "0xC"]);
    expect(rows[7]).toEqual(["Status", "0x0030"]);
    expect(rows).toHaveLength(8);
  });

  it("spells out the hidden and direction characters of the device's texts", async () => {
    native.on("get_device_identity", () => ({ ...identity, product_name: "A_RTL_\u202Egnp.exe", vendor_name: "Acme\u200B\u0007" }));
    const m = await mount(<IdentityDialog onClose={() => {}} />);
    await settle();
    const rows = m.allByTestId("identity-row").map((r) => [...r.children].map((c) => c.textContent));
    expect(rows.slice(0, 2)).toEqual([
      ["Product", "A_RTL_\\u202Egnp.exe"],
      ["Vendor", "Acme\\u200B\\u0007"],
    ]);
    // Set apart from the label, with the whole text in its tooltip.
    const product = m.allByTestId("identity-row")[0].children[1];
    expect(product.tagName).toBe("BDI");
    expect(product.getAttribute("title")).toBe("A_RTL_\\u202Egnp.exe");
  });

  it("shows the rejection as it comes, and Retry waits and reads again", async () => {
    const m = await mount(<IdentityDialog onClose={() => {}} />);
    native.reject(native.callsOf("get_device_identity")[0].id, "Not connected");
    await settle();
    expect(m.byTestId("identity-error").textContent).toBe("Not connected");

    await click(m.byTestId("identity-retry"));
    expect(m.queryByTestId("identity-error")).toBeNull();
    expect(m.queryByTestId("identity-waiting")).not.toBeNull();
    const calls = native.callsOf("get_device_identity");
    expect(calls).toHaveLength(2);
    native.resolve(calls[1].id, identity);
    await settle();
    expect(m.allByTestId("identity-row")).toHaveLength(8);
  });
});
