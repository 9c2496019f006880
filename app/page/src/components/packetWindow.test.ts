import { describe, expect, it } from "vitest";
import { PACKET_ROW_PX as ROW, packetWindow } from "./packetWindow";

describe("the packet list's drawn rows", () => {
  it.each([
    // count, expanded, dump px, scroll top, view height -> start, end, before, after
    ["an empty list", 0, -1, 0, 0, 400, 0, 0, 0, 0],
    ["at the top", 500, -1, 0, 0, 400, 0, 28, 0, 472 * ROW],
    ["scrolled to row 100", 500, -1, 0, 100 * ROW, 400, 92, 128, 92 * ROW, 372 * ROW],
    ["at the end", 500, -1, 0, 481 * ROW, 400, 473, 500, 473 * ROW, 0],
    ["a short list", 5, -1, 0, 0, 400, 0, 5, 0, 0],
    // the dump of row 10 (300 px) lies between rows 10 and 11
    ["a view that ends in a dump", 500, 10, 300, 0, 400, 0, 19, 0, 481 * ROW],
    ["past a dump", 500, 10, 300, 100 * ROW + 300, 400, 92, 128, 92 * ROW + 300, 372 * ROW],
    ["a dump further down", 500, 200, 300, 100 * ROW, 400, 92, 128, 92 * ROW, 372 * ROW + 300],
    ["inside a tall dump", 500, 10, 3000, 11 * ROW + 1000, 400, 2, 19, 2 * ROW, 481 * ROW],
  ])("%s", (_, count, expanded, dump, top, height, start, end, before, after) => {
    const w = packetWindow(count, expanded, dump, top, height);
    expect(w).toEqual({ start, end, before, after });
    // The spacers and the drawn rows (and a drawn dump) make up the whole list.
    const drawnDump = expanded >= w.start && expanded < w.end ? dump : 0;
    expect(w.before + (w.end - w.start) * ROW + drawnDump + w.after).toBe(count * ROW + (expanded >= 0 ? dump : 0));
  });
});
