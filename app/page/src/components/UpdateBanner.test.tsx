import { describe, expect, it } from "vitest";
import { FakeNative, type PostedCall } from "../testing/fakeNative";
import { click, mount, settle, type Mounted, useFakeNative } from "../testing/render";
import { downloadText, UpdateBanner } from "./UpdateBanner";

let native: FakeNative;
useFakeNative((n) => (native = n));

const UPDATE = { rid: 7, version: "1.4.5", currentVersion: "1.4.4" };

async function banner(): Promise<Mounted> {
  native.on("plugin:updater|check", () => UPDATE);
  const t = await mount(<UpdateBanner />);
  await settle();
  return t;
}

// Clicks Update and hands back the download call, left pending.
async function startInstall(t: Mounted): Promise<PostedCall> {
  await click(t.byTestId("update-install"));
  const [call] = native.callsOf("plugin:updater|download_and_install");
  expect(call.args.rid).toBe(7);
  return call;
}

const buttonText = (t: Mounted) => t.byTestId("update-install").textContent;

describe("downloadText", () => {
  it.each([
    [0, 0, "Downloading..."],
    [500, 0, "Downloading..."],
    [333, 1000, "Downloading... 33%"],
    [666, 1000, "Downloading... 67%"],
    [999, 1000, "Downloading... 100%"],
    [1500, 1000, "Downloading... 100%"],
  ])("%i of %i bytes reads %j", (received, total, text) => {
    expect(downloadText(received, total)).toBe(text);
  });
});

describe("UpdateBanner", () => {
  it.each([
    ["no newer package", () => null],
    [
      "a failed check",
      () => {
        throw "the update server could not be reached";
      },
    ],
  ])("shows nothing after %s", async (_, answer) => {
    native.on("plugin:updater|check", answer);
    const t = await mount(<UpdateBanner />);
    await settle();
    expect(t.queryByTestId("update-banner")).toBeNull();
    expect(native.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("offers the newer version in a polite status region", async () => {
    const t = await banner();
    const bar = t.byTestId("update-banner");
    expect(bar.getAttribute("role")).toBe("status");
    expect(bar.getAttribute("aria-live")).toBe("polite");
    expect(t.byTestId("update-text").textContent).toBe("Update available: v1.4.5");
    expect(buttonText(t)).toBe("Update");
    expect(bar.style.background).toBe("var(--accent-bg, #1a1a2e)");
  });

  it("counts 1,000 bytes in chunks of 333 as 33%, 67% and 100%, then installs and restarts", async () => {
    const t = await banner();
    const call = await startInstall(t);
    const channel = Number(call.args.onEvent);
    const seen = [buttonText(t)];
    const send = async (message: unknown) => {
      native.sendChannel(channel, message);
      await settle();
      seen.push(buttonText(t));
    };
    await send({ event: "Started", data: { contentLength: 1000 } });
    for (const chunkLength of [333, 333, 334]) await send({ event: "Progress", data: { chunkLength } });
    await send({ event: "Finished" });
    expect(seen).toEqual([
      "Downloading...",
      "Downloading...",
      "Downloading... 33%",
      "Downloading... 67%",
      "Downloading... 100%",
      "Installing...",
    ]);
    // disabled, drawn as an outline with white text, which keeps its contrast
    expect(t.byTestId("update-install").getAttribute("aria-disabled")).toBe("true");
    expect(t.byTestId("update-install").style.background).toBe("transparent");
    expect(t.byTestId("update-install").style.color).toBe("rgb(255, 255, 255)");

    native.resolve(call.id, null);
    await settle();
    expect(buttonText(t)).toBe("Restarting...");
    expect(native.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("stays at Downloading... without a content length", async () => {
    const t = await banner();
    const call = await startInstall(t);
    const channel = Number(call.args.onEvent);
    native.sendChannel(channel, { event: "Started", data: {} });
    native.sendChannel(channel, { event: "Progress", data: { chunkLength: 4096 } });
    await settle();
    expect(buttonText(t)).toBe("Downloading...");
    native.sendChannel(channel, { event: "Finished" });
    await settle();
    expect(buttonText(t)).toBe("Installing...");
  });

  it.each([
    ["download", "plugin:updater|download_and_install", "the package's signature does not verify"],
    ["restart", "plugin:process|restart", "the program cannot be started again: No such file or directory"],
  ])("reports a failed %s and offers Update again", async (_, failing, reason) => {
    native.on("plugin:process|restart", () => null);
    const t = await banner();
    native.on(failing, () => {
      throw reason;
    });
    if (failing === "plugin:process|restart") native.on("plugin:updater|download_and_install", () => null);
    await click(t.byTestId("update-install"));
    await settle();
    expect(t.byTestId("update-text").textContent).toBe(`Update failed: ${reason}`);
    const button = t.byTestId("update-install") as HTMLButtonElement;
    expect(button.textContent).toBe("Update");
    expect(button.disabled).toBe(false);

    // A second try starts afresh.
    native.on(failing, () => null);
    native.on("plugin:updater|download_and_install", () => null);
    await click(button);
    await settle();
    expect(t.byTestId("update-text").textContent).toBe("Update available: v1.4.5");
    expect(native.callsOf("plugin:updater|download_and_install").length).toBe(2);
  });

  it("hides on Later and drops the update's handle", async () => {
    native.on("plugin:resources|close", () => null);
    const t = await banner();
    await click(t.byTestId("update-later"));
    expect(t.queryByTestId("update-banner")).toBeNull();
    expect(native.callsOf("plugin:updater|download_and_install")).toHaveLength(0);
    expect(native.callsOf("plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 7 }]);
  });

  it.each([
    ["stops", (call: PostedCall) => native.reject(call.id, "the download was cancelled")],
    ["had just finished", (call: PostedCall) => native.resolve(call.id, null)],
  ])("Later during a download that %s closes its handle and never restarts", async (_, answer) => {
    native.on("plugin:resources|close", () => null);
    native.on("plugin:process|restart", () => null);
    const t = await banner();
    const call = await startInstall(t);
    native.sendChannel(Number(call.args.onEvent), { event: "Started", data: { contentLength: 1000 } });
    await settle();
    await click(t.byTestId("update-later"));
    expect(native.callsOf("plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 7 }]);
    answer(call);
    await settle();
    expect(t.queryByTestId("update-banner")).toBeNull();
    expect(native.callsOf("plugin:process|restart")).toHaveLength(0);
  });
});
