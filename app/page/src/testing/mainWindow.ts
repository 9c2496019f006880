// What the main window's tests share: a fake native side answering connect and
// disconnect, fake interval timers, and readers of the log and the table.
import { vi } from "vitest";
import { act } from "react";
import type { FakeNative } from "./fakeNative";
import { click, settle, useFakeNative, type Mounted } from "./render";

export { setWidth } from "./render";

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

// The shared set-up for the main window at its wide width, with poll timers
// faked and connect and disconnect answered.
export function useMainWindowNative(take: (native: FakeNative) => void): void {
  useFakeNative(
    (native) => {
      take(native);
      native.on("connect", () => null);
      native.on("disconnect", () => null);
    },
    { intervals: true, width: 1280 },
  );
}
