import { describe, expect, it } from "vitest";
import { rowWindow, windowHolds } from "./useVirtualRows";

// Rows of 10 px, a view of 100 px: 10 rows in view, 8 drawn either side.
describe("the drawn window", () => {
  const drawnAt = (top: number, count = 1000) => rowWindow(count, 10, top, 100);

  it.each([
    { top: 0, count: 1000, start: 0, end: 18 },
    { top: 500, count: 1000, start: 42, end: 68 },
    { top: 9900, count: 1000, start: 982, end: 1000 },
    { top: 0, count: 5, start: 0, end: 5 },
  ])("at $top px of $count rows draws $start to $end", ({ top, count, start, end }) => {
    expect(drawnAt(top, count)).toEqual({ start, end, before: start * 10, after: (count - end) * 10 });
  });

  it.each([
    // drawn for 500 px: rows 42-68; the view needs 50-60 plus 2 spare
    { why: "a few pixels on", top: 505, holds: true },
    { why: "six rows on, the last spare row still drawn", top: 560, holds: true },
    { why: "seven rows on, a spare row missing", top: 570, holds: false },
    { why: "six rows back", top: 440, holds: true },
    { why: "seven rows back", top: 430, holds: false },
    { why: "a jump far away", top: 5000, holds: false },
  ])("a scroll $why redraws: $holds", ({ top, holds }) => {
    expect(windowHolds(drawnAt(500), 1000, 10, top, 100)).toBe(holds);
  });

  it.each([
    { why: "at the top", shown: 0, top: 0 },
    { why: "at the end", shown: 9900, top: 9900 },
    { why: "with every row drawn", shown: 0, top: 0, count: 12 },
  ])("no spare rows are asked for past the list's ends $why", ({ shown, top, count = 1000 }) => {
    expect(windowHolds(drawnAt(shown, count), count, 10, top, 100)).toBe(true);
  });

  it("a view grown taller than the drawn rows redraws", () => {
    expect(windowHolds(drawnAt(500), 1000, 10, 500, 300)).toBe(false);
  });
});
