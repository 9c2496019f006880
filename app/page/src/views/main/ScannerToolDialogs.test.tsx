import { beforeEach, describe, expect, it } from "vitest";
import { MainWindow } from "../MainWindow";
import type { FakeNative } from "../../testing/fakeNative";
import { device } from "../../testing/devices";
import { click, mount, settle, useFakeNative } from "../../testing/render";

let native: FakeNative;
useFakeNative((n) => (native = n), { width: 1280 });
beforeEach(() => {
  native.on("connect", () => null).on("browse_tags", () => []).on("io_stop", () => null);
});

describe("the scanner's tool dialogs", () => {
  it("a device picked in discovery closes the dialog and connects to its host and port", async () => {
    native.on("discover_devices", () => [device({ host: "10.0.0.2", port: 2222 })]);
    const m = await mount(<MainWindow />);
    await click(m.byTestId("tool-discover"));
    await settle();
    await click(m.byTestId("discover-table-row"));
    await settle();
    expect(m.queryByTestId("discover-dialog")).toBeNull();
    expect(native.callsOf("connect")[0].args).toEqual({ config: { host: "10.0.0.2", port: 2222 } });
    expect(m.host.textContent).toContain("Connecting to 10.0.0.2:2222…");
    // The form shows the address it is connected to, not the one typed before.
    expect((m.byTestId("connection-host") as HTMLInputElement).value).toBe("10.0.0.2");
    expect((m.byTestId("connection-port") as HTMLInputElement).value).toBe("2222");
  });

  it("each connected tool button opens its dialog, which its Close button closes", async () => {
    const m = await mount(<MainWindow />);
    await click(m.byTestId("connect-button"));
    await settle();
    for (const [tool, dialog] of [
      ["identity", "identity-dialog"],
      ["packets", "packet-logger"],
      ["io", "io-dialog"],
    ]) {
      await click(m.byTestId(`tool-${tool}`));
      const open = m.byTestId(dialog);
      const close = [...open.querySelectorAll("button")].find((b) => b.textContent === "Close")!;
      await click(close);
      expect(m.queryByTestId(dialog), dialog).toBeNull();
    }
  });
});
