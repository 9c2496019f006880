// A poll redraws the tag table's rows whose values changed, and no others.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MainWindow } from "../MainWindow";
import type { CipTag, CipValue } from "../../lib/types";
import type { FakeNative } from "../../testing/fakeNative";
import { advance, connect, tableRows, useMainWindowNative } from "../../testing/mainWindow";
import { click, mount } from "../../testing/render";

// The table's last cell, counted per tag each time it is drawn.
const drawn = vi.hoisted(() => ({ count: 0 }));
vi.mock("./TrendToggle", async (load) => {
  const real = await load<typeof import("./TrendToggle")>();
  return {
    TrendToggle: (props: Parameters<typeof real.TrendToggle>[0]) => {
      drawn.count++;
      return real.TrendToggle(props);
    },
  };
});

const tag = (name: string): CipTag => ({ name, data_type: "dint", element_count: 1, template_id: null });
const TAGS = [tag("A"), tag("B"), tag("C")];

let native: FakeNative;
useMainWindowNative((n) => (native = n));

describe("redraw per poll", () => {
  let answer: CipValue[];
  beforeEach(() => {
    drawn.count = 0;
    answer = [{ Dint: 1 }, { Dint: 2 }, { Dint: 3 }];
    native.on("browse_tags", () => TAGS);
    native.on("read_tags", () => answer);
  });

  it.each([
    { next: [1, 2, 3], redrawn: 0, values: ["1", "2", "3"] },
    { next: [1, 20, 3], redrawn: 1, values: ["1", "20", "3"] },
    { next: [10, 2, 30], redrawn: 2, values: ["10", "2", "30"] },
  ])("a poll answering $next redraws $redrawn row(s)", async ({ next, redrawn, values }) => {
    const t = await mount(<MainWindow />);
    await connect(t);
    expect(tableRows(t).map((r) => r[3])).toEqual(["1", "2", "3"]);
    const before = drawn.count;
    answer = next.map((n) => ({ Dint: n }));
    await advance(1000);
    expect(t.byTestId("status-polls").textContent).toBe("2 polls");
    expect(tableRows(t).map((r) => r[3])).toEqual(values);
    expect(drawn.count - before).toBe(redrawn);
  });

  it("a trended tag's toggle follows the trend and later polls still redraw only what changed", async () => {
    const t = await mount(<MainWindow />);
    await connect(t);
    await click(t.allByTestId("trend-toggle")[1]);
    expect(tableRows(t).map((r) => r[4])).toEqual(["Add", "Remove", "Add"]);
    const before = drawn.count;
    answer = [{ Dint: 1 }, { Dint: 5 }, { Dint: 3 }];
    await advance(1000);
    expect(drawn.count - before).toBe(1);
    await click(t.allByTestId("trend-toggle")[1]);
    expect(tableRows(t).map((r) => r[4])).toEqual(["Add", "Add", "Add"]);
  });
});
