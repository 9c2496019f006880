// Focus that its control takes with it (a button replaced, disabled or gone)
// goes to the control that took the place, or the nearest one that stays,
// never to the page's body.
import { describe, expect, it } from "vitest";
import { MainWindow } from "./MainWindow";
import { ImplicitIoDialog } from "../components/ImplicitIoDialog";
import type { FakeNative } from "../testing/fakeNative";
import { captureDownloads } from "../testing/downloads";
import { connect, useMainWindowNative } from "../testing/mainWindow";
import { click, focus, key, mount, settle, submit, type Mounted } from "../testing/render";

let native: FakeNative;
useMainWindowNative((n) => (native = n));

const focused = () => (document.activeElement as HTMLElement | null)?.dataset?.testid ?? document.activeElement?.tagName;

// Presses a control the way a keyboard user does: focused first, then clicked.
async function press(t: Mounted, testId: string) {
  const el = t.byTestId(testId);
  await focus(el);
  await click(el);
  await settle();
}

const pendingCall = (cmd: string) => native.pending().find((c) => c.cmd === cmd)!;

describe("the connection form", () => {
  it("Enter in a field, then Disconnect, Connect and Cancel, each hand the focus to what took their place", async () => {
    native.on("connect", undefined as never);
    const t = await mount(<MainWindow />);
    await focus(t.byTestId("connection-host"));
    await submit(t.byTestId<HTMLFormElement>("connection-form"));
    // connecting: the field stays editable and keeps the focus
    expect(focused()).toBe("connection-host");
    native.resolve(pendingCall("connect").id, null);
    await settle();
    // connected: the field was disabled under the focus
    expect(focused()).toBe("disconnect-button");
    await press(t, "disconnect-button");
    expect(focused()).toBe("connect-button");
    await press(t, "connect-button");
    expect(focused()).toBe("cancel-connection");
    await press(t, "cancel-connection");
    expect(focused()).toBe("connect-button");
  });
});

describe("the top bar", () => {
  it("a Disconnect that goes gives its focus to Info beside it", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(t.byTestId("topbar-disconnect").textContent).toBe("Disconnect");
    await press(t, "topbar-disconnect");
    expect(t.queryByTestId("topbar-disconnect")).toBeNull();
    expect(focused()).toBe("topbar-info");
  });

  it("in adapter mode says it stops the simulator, and going hands its focus on too", async () => {
    native.on("sim_start", () => ({ port: 44818 })).on("sim_stop", () => null);
    const t = await mount(<MainWindow />);
    await click(t.byTestId("mode-adapter"));
    await press(t, "sim-start");
    const stop = t.byTestId("topbar-disconnect");
    expect([stop.textContent, stop.getAttribute("aria-label")]).toEqual(["Stop Simulator", "Stop Simulator"]);
    await press(t, "topbar-disconnect");
    expect(focused()).toBe("topbar-info");
  });
});

describe("the simulator's Start and Stop", () => {
  it("Start keeps the focus while it waits, then hands it to Stop, and Stop back to Start", async () => {
    native.on("sim_start", undefined as never).on("sim_stop", () => null);
    const t = await mount(<MainWindow />);
    await click(t.byTestId("mode-adapter"));
    await press(t, "sim-start");
    expect(focused()).toBe("sim-start");
    expect(t.byTestId("sim-start").getAttribute("aria-disabled")).toBe("true");
    native.resolve(pendingCall("sim_start").id, { port: 44818 });
    await settle();
    expect(focused()).toBe("sim-stop");
    await press(t, "sim-stop");
    expect(focused()).toBe("sim-start");
  });
});

describe("the update banner", () => {
  it("Update keeps its focus while busy; Later gives it to the top bar below", async () => {
    native.on("plugin:updater|check", () => ({ rid: 7, version: "9.9.9", currentVersion: "1.0.0" }));
    native.on("plugin:resources|close", () => null);
    const t = await mount(<MainWindow />);
    await settle();
    await press(t, "update-install");
    expect(focused()).toBe("update-install");
    expect(t.byTestId("update-install").getAttribute("aria-disabled")).toBe("true");
    await press(t, "update-later");
    expect(t.queryByTestId("update-banner")).toBeNull();
    expect(focused()).toBe("topbar-info");
  });
});

describe("the log's header", () => {
  async function withMenu(t: Mounted, item?: string) {
    await press(t, "log-export");
    expect(t.byTestId("log-export").getAttribute("aria-expanded")).toBe("true");
    if (item) await focus(t.byTestId(item));
  }

  it("the Export menu closes on Escape, on a choice and when the focus leaves it, giving the focus back to Export", async () => {
    captureDownloads();
    const t = await mount(<MainWindow />);
    await connect(t);
    await withMenu(t, "log-copy-all");
    expect(await key(t.byTestId("log-copy-all"), "Escape")).toBe(true);
    expect(t.queryByTestId("log-copy-all")).toBeNull();
    expect(focused()).toBe("log-export");

    await withMenu(t, "log-export-csv");
    await click(t.byTestId("log-export-csv"));
    await settle();
    expect(t.queryByTestId("log-export-csv")).toBeNull();
    expect(focused()).toBe("log-export");

    await withMenu(t, "log-export-csv");
    await focus(t.byTestId("log-clear"));
    expect(t.queryByTestId("log-export-csv")).toBeNull();
    expect(focused()).toBe("log-clear");
  });

  it("Clear, which takes itself and Export away, gives the focus to the active filter", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await press(t, "log-filter-all");
    await press(t, "log-clear");
    expect(t.queryByTestId("log-clear")).toBeNull();
    expect(focused()).toBe("log-filter-all");
  });
});

describe("the I/O dialog", () => {
  it("Start keeps the focus while opening, hands it to Stop when live, and Stop back to Start", async () => {
    native.on("io_open", undefined as never).on("io_stop", () => ({ forward_close_sent: true }));
    const t = await mount(<ImplicitIoDialog onClose={() => {}} onLog={() => {}} />);
    await press(t, "io-start");
    expect(focused()).toBe("io-start");
    expect(t.byTestId("io-start").textContent).toBe("Opening…");
    // a second press while busy opens nothing more
    await click(t.byTestId("io-start"));
    expect(native.callsOf("io_open")).toHaveLength(1);
    native.resolve(pendingCall("io_open").id, { o_to_t_connection_id: 1, t_to_o_connection_id: 2, connection_serial: 1, vendor_id: 1, originator_serial: 1 });
    await settle();
    expect(focused()).toBe("io-stop");
    await press(t, "io-stop");
    expect(focused()).toBe("io-start");
    expect(t.byTestId("io-start").textContent).toBe("Start (ForwardOpen)");
  });
});
