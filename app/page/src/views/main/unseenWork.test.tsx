import { describe, expect, it } from "vitest";
import { MainWindow } from "../MainWindow";
import type { FakeNative } from "../../testing/fakeNative";
import { connect, logLines, useMainWindowNative } from "../../testing/mainWindow";
import { click, mount, settle } from "../../testing/render";
import { UNSEEN_SESSION_TEXT, UNSEEN_SIMULATOR_TEXT } from "./useUnseenWork";

let native: FakeNative;
useMainWindowNative((n) => (native = n));

const stopCalls = () => [...native.callsOf("disconnect"), ...native.callsOf("sim_stop")].map((c) => c.cmd);

describe("a page loaded while native work runs", () => {
  const cases = [
    { scanner: true, simulator: true, stopped: ["disconnect", "sim_stop"], log: [`── ${UNSEEN_SESSION_TEXT}`, `── ${UNSEEN_SIMULATOR_TEXT}`] },
    { scanner: true, simulator: false, stopped: ["disconnect"], log: [`── ${UNSEEN_SESSION_TEXT}`] },
    { scanner: false, simulator: true, stopped: ["sim_stop"], log: [`── ${UNSEEN_SIMULATOR_TEXT}`] },
    // the first load: nothing runs, nothing is said
    { scanner: false, simulator: false, stopped: [], log: [] },
  ];
  it.each(cases)("scanner session $scanner, simulator $simulator: ends what it cannot show and logs it", async (c) => {
    native.on("scanner_status", () => c.scanner);
    native.on("sim_status", () => c.simulator);
    native.on("sim_stop", () => null);
    const t = await mount(<MainWindow />);
    await settle();
    expect(stopCalls()).toEqual(c.stopped);
    expect(logLines(t)).toEqual(c.log);
    expect(t.byTestId("status-bar").textContent).toContain("Disconnected");
    expect(t.queryByTestId("connect-button")).not.toBeNull();
  });

  it("keeps what this page began before the answer came", async () => {
    native.on("sim_start", (args) => ({ port: args.port }));
    const t = await mount(<MainWindow />);
    const [scannerAsked] = native.callsOf("scanner_status");
    const [simulatorAsked] = native.callsOf("sim_status");
    await connect(t);
    await click(t.byTestId("mode-adapter"));
    await click(t.byTestId("sim-start"));
    await settle();
    // Native answers for the sessions before them: the page's own connect and start replace those.
    native.resolve(scannerAsked.id, true);
    native.resolve(simulatorAsked.id, true);
    await settle();
    expect(stopCalls()).toEqual([]);
    expect(logLines(t).filter((l) => l.includes("reloaded"))).toEqual([]);
    expect(t.byTestId("sim-stop")).toBeTruthy();
  });
});
