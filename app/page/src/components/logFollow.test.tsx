// The log's entries area follows the newest line while its view is at the end.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { CommunicationLog } from "./CommunicationLog";
import type { LogEntry } from "../lib/types";
import { click, mount, unmountAll } from "../testing/render";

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

describe("a view scrolled up on a full log", () => {
  const texts = (t: Awaited<ReturnType<typeof mount>>) => t.allByTestId("log-row").map((r) => r.children[2].textContent);
  const hiddenLine = (t: Awaited<ReturnType<typeof mount>>) => t.queryByTestId("log-hidden")?.textContent ?? null;
  // Only the rows near the view are drawn: each carries its place in the shown window.
  const places = (t: Awaited<ReturnType<typeof mount>>) => t.allByTestId("log-row").map((r) => Number(r.dataset.index));
  // The number of the first shown line (lines are numbered from 0), from the first row drawn.
  const firstShown = (t: Awaited<ReturnType<typeof mount>>) => Number(texts(t)[0]!.slice(5)) - places(t)[0]!;

  it("keeps the lines it shows while lines come, and takes the newest back at the end", async () => {
    const t = await mount(<CommunicationLog entries={entries(600)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, userScroll } = fakeArea(area);
    box.lines = 500;
    // the reader at the top of the drawn window, and half way down it
    for (const top of [0, 4000]) {
      await t.rerender(<CommunicationLog entries={entries(600)} />);
      area.scrollTop = 500 * 20;
      await userScroll(top);
      const before = texts(t);
      for (const n of [601, 650, 1200]) {
        await t.rerender(<CommunicationLog entries={entries(n)} />);
        expect(texts(t)).toEqual(before);
        expect(area.scrollTop).toBe(top);
      }
      expect(hiddenLine(t)).toBe(`${firstShown(t)} older entries hidden`);
      // back at the end, the next line shows the newest again
      await userScroll(500 * 20 - 100);
      await t.rerender(<CommunicationLog entries={entries(1201)} />);
      expect(texts(t).at(-1)).toBe("line 1200");
      expect(places(t).at(-1)).toBe(499);
      expect(hiddenLine(t)).toBe("701 older entries hidden");
    }
  });

  it("a clear or another filter lets the view go, and a filter shows its newest lines at once", async () => {
    const mixed = (n: number): LogEntry[] => entries(n).map((e, i) => ({ ...e, direction: i % 2 ? "rx" : "info" }));
    const t = await mount(<CommunicationLog entries={mixed(1200)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, scrollTo, userScroll } = fakeArea(area);
    box.lines = 500;
    area.scrollTop = 500 * 20;
    await userScroll(0);
    await t.rerender(<CommunicationLog entries={mixed(1210)} />);
    expect(firstShown(t)).toBe(700);
    const smooth = scrollTo.mock.calls.length;
    await click(t.byTestId("log-filter-rx"));
    expect(texts(t).at(-1)).toBe("line 1209");
    await click(t.byTestId("log-filter-all"));
    expect(firstShown(t)).toBe(710);
    expect(texts(t).at(-1)).toBe("line 1209");
    // at the end in the same frame, not by a smooth scroll from where the view was
    expect(area.scrollTop).toBe(500 * 20 - 100);
    expect(scrollTo.mock.calls.length - smooth).toBeLessThanOrEqual(2);
    // scrolled up again, then cleared: the next lines are drawn from the first
    await userScroll(0);
    expect(area.scrollTop).toBe(0);
    await t.rerender(<CommunicationLog entries={[]} />);
    await t.rerender(<CommunicationLog entries={mixed(3)} />);
    expect(texts(t)).toEqual(["line 0", "line 1", "line 2"]);
  });

  it("draws only the rows near the view, wherever the view goes", async () => {
    const t = await mount(<CommunicationLog entries={entries(600)} />);
    const area = t.byTestId("comm-log").lastElementChild as HTMLElement;
    const { box, userScroll } = fakeArea(area);
    box.lines = 500;
    await t.rerender(<CommunicationLog entries={entries(601)} />);
    // at the end: the newest lines, a few screens of them, not the 500 shown
    expect(texts(t).at(-1)).toBe("line 600");
    expect(places(t).length).toBeLessThan(120);
    const contiguous = () => expect(places(t)).toEqual(places(t).map((_, i) => places(t)[0]! + i));
    contiguous();
    for (const top of [0, 250 * 20, 500 * 20 - 100]) {
      await userScroll(top);
      contiguous();
      expect(places(t).length).toBeLessThan(120);
      const row = Math.floor(top / 20);
      expect(places(t)[0]!).toBeLessThanOrEqual(Math.min(row, 495));
      expect(places(t).at(-1)!).toBeGreaterThanOrEqual(Math.min(row + 5, 499));
    }
  });
});
