// What the main window's tests share: a fake native side answering connect and
// disconnect, fake interval timers, and readers of the log and the table.
import { afterEach, beforeEach, vi } from "vitest";
import { act } from "react";
import { FakeNative } from "./fakeNative";
import { click, settle, unmountAll, type Mounted } from "./render";

export function setWidth(px: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: px });
}

// The log as "label message" lines, oldest first.
export function logLines(t: Mounted): string[] {
  return t.allByTestId("log-row").map((row) => `${row.children[1].textContent} ${row.children[2].textContent}`);
}

export function tableRows(t: Mounted): string[][] {
  return t.allByTestId("tag-table-row").map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent ?? ""));
}

export async function connect(t: Mounted) {
  await click(t.byTestId("connect-button"));
  await settle();
}

export async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

// Installs a fresh fake native side before each test of the file and hands it
// to `take`.
export function useMainWindowNative(take: (native: FakeNative) => void): void {
  let native: FakeNative;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    setWidth(1280);
    native = new FakeNative().install();
    take(native);
    native.on("connect", () => null);
    native.on("disconnect", () => null);
  });
  afterEach(() => {
    unmountAll();
    native.uninstall();
    vi.useRealTimers();
  });
}
