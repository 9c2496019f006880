// The log's entries area follows the newest line while its view is at the end.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { CommunicationLog } from "./CommunicationLog";
import type { LogEntry } from "../lib/types";
import { mount, unmountAll } from "../testing/render";

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const entries = (n: number): LogEntry[] => Array.from({ length: n }, (_, i) => ({ timestamp: i, direction: "info", message: `line ${i}` }));

// An entries area of 100 px showing 20 px lines, scrolled where the test says.
function fakeArea(area: HTMLElement) {
  const box = { top: 0, lines: 0 };
  Object.defineProperty(area, "clientHeight", { configurable: true, get: () => 100 });
  Object.defineProperty(area, "scrollHeight", { configurable: true, get: () => box.lines * 20 });
  Object.defineProperty(area, "scrollTop", {
    configurable: true,
    get: () => box.top,
    set: (v: number) => (box.top = Math.max(0, Math.min(v, box.lines * 20 - 100))),
  });
  const scrollTo = vi.fn((to: ScrollToOptions): void => {
    area.scrollTop = to.top ?? 0;
  });
  area.scrollTo = scrollTo as never;
  return { box, scrollTo, userScroll: (top: number) => act(() => {
    area.dispatchEvent(new WheelEvent("wheel"));
    area.scrollTop = top;
    area.dispatchEvent(new Event("scroll"));
  }) };
}

describe("following the newest line", () => {
  it("follows at the end, stops while scrolled up, follows again back at the end and after a resize", async () => {
    let resized = () => {};
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(cb: () => void) {
          resized = cb;
        }
        observe() {}
        disconnect() {}
      },
    );
    const t = await mount(<CommunicationLog entries={entries(10)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, scrollTo, userScroll } = fakeArea(area);
    const grow = async (n: number) => {
      box.lines = n;
      await t.rerender(<CommunicationLog entries={entries(n)} />);
    };
    await grow(11);
    expect(scrollTo).toHaveBeenCalledTimes(1);
    expect(area.scrollTop).toBe(11 * 20 - 100);
    // scrolled up by the user: new lines leave the view where it is
    await userScroll(20);
    await grow(12);
    expect(scrollTo).toHaveBeenCalledTimes(1);
    expect(area.scrollTop).toBe(20);
    // a resize while scrolled up does not move it either
    await act(async () => resized());
    expect(area.scrollTop).toBe(20);
    // back at the end: following again
    await userScroll(12 * 20 - 100);
    await grow(13);
    expect(scrollTo).toHaveBeenCalledTimes(2);
    // the pane made lower: the view stays at the end and the next line still follows
    Object.defineProperty(area, "clientHeight", { configurable: true, get: () => 60 });
    await act(async () => resized());
    expect(area.scrollTop).toBe(13 * 20 - 100);
    await grow(14);
    expect(scrollTo).toHaveBeenCalledTimes(3);
  });

  it("the steps of its own smooth scroll are not taken for the user scrolling up", async () => {
    const t = await mount(<CommunicationLog entries={entries(10)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, scrollTo } = fakeArea(area);
    // a smooth scroll that takes its time: one step now, none at the end
    scrollTo.mockImplementation(() => {
      area.scrollTop = area.scrollTop + 10;
      area.dispatchEvent(new Event("scroll"));
    });
    box.lines = 11;
    await t.rerender(<CommunicationLog entries={entries(11)} />);
    box.lines = 12;
    await t.rerender(<CommunicationLog entries={entries(12)} />);
    expect(scrollTo).toHaveBeenCalledTimes(2);
  });

  it("a scroll the user did not make never stops the following, even one that lands as a line comes", async () => {
    const t = await mount(<CommunicationLog entries={entries(10)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, scrollTo } = fakeArea(area);
    // its own scroll arrives at the end at once
    scrollTo.mockImplementation((to: ScrollToOptions) => {
      area.scrollTop = to.top ?? 0;
      area.dispatchEvent(new Event("scroll"));
    });
    box.lines = 11;
    await t.rerender(<CommunicationLog entries={entries(11)} />);
    // the engine moves the view up a line as the next comes, before the log draws it
    box.lines = 12;
    await act(async () => {
      area.scrollTop = area.scrollTop - 20;
      area.dispatchEvent(new Event("scroll"));
    });
    await t.rerender(<CommunicationLog entries={entries(12)} />);
    expect(area.scrollTop).toBe(12 * 20 - 100);
    // back at the end by the user's hand, a scroll event that finds the view
    // where it was after a line came below it does not stop it either
    await act(async () => {
      area.dispatchEvent(new WheelEvent("wheel"));
      area.dispatchEvent(new Event("scroll"));
      box.lines = 13;
      area.dispatchEvent(new Event("scroll"));
    });
    await t.rerender(<CommunicationLog entries={entries(13)} />);
    expect(area.scrollTop).toBe(13 * 20 - 100);
    // the user's own scroll up still stops it, and a click on a line does not
    area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    window.dispatchEvent(new MouseEvent("mouseup"));
    box.lines = 14;
    await t.rerender(<CommunicationLog entries={entries(14)} />);
    expect(area.scrollTop).toBe(14 * 20 - 100);
    await act(async () => {
      area.dispatchEvent(new WheelEvent("wheel"));
      area.scrollTop = 0;
      area.dispatchEvent(new Event("scroll"));
    });
    box.lines = 15;
    await t.rerender(<CommunicationLog entries={entries(15)} />);
    expect(area.scrollTop).toBe(0);
  });

  it("a smooth scroll that keeps the end it set out for when more lines come is sent on to the new end", async () => {
    const t = await mount(<CommunicationLog entries={entries(10)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, scrollTo } = fakeArea(area);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // the engine keeps its first target while it moves: a call under way is ignored
    let target: number | null = null;
    scrollTo.mockImplementation((to: ScrollToOptions) => {
      // the end as it stood when the scroll set out
      if (target === null) target = Math.min(to.top ?? 0, box.lines * 20 - 100);
    });
    const arrive = () => {
      area.scrollTop = target ?? 0;
      target = null;
      area.dispatchEvent(new Event("scroll"));
    };
    box.lines = 11;
    await t.rerender(<CommunicationLog entries={entries(11)} />);
    box.lines = 12;
    await t.rerender(<CommunicationLog entries={entries(12)} />);
    await act(async () => arrive());
    expect(area.scrollTop).toBe(11 * 20 - 100);
    await act(async () => {
      vi.advanceTimersByTime(400);
    });
    await act(async () => arrive());
    expect(area.scrollTop).toBe(12 * 20 - 100);
    // at the end: nothing more is sent
    const calls = scrollTo.mock.calls.length;
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(scrollTo).toHaveBeenCalledTimes(calls);
  });
});
