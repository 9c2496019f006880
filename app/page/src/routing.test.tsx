import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { viewForHash } from "./routing";

describe("viewForHash", () => {
  it.each([
    ["#/sim", "device-panel"],
    ["", "main"],
    ["#", "main"],
    ["#/", "main"],
    ["#/sim/", "main"],
    ["#/Sim", "main"],
    ["#/SIM", "main"],
    ["#sim", "main"],
    ["#/sim?x=1", "main"],
    [" #/sim", "main"],
    ["#/simulator", "main"],
  ])("%j shows %s", (hash, view) => {
    expect(viewForHash(hash)).toBe(view);
  });
});

describe("page entry", () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

  afterEach(() => {
    document.body.innerHTML = "";
    window.location.hash = "";
  });

  it.each([
    ["#/sim", "device-panel"],
    ["#/sim/", "main"],
    ["", "main"],
  ])("renders the view of %j into #root", async (hash, view) => {
    window.location.hash = hash;
    document.body.innerHTML = '<div id="root"></div>';
    vi.resetModules();
    await act(async () => {
      await import("./main");
    });
    const root = document.getElementById("root")!;
    expect(root.querySelectorAll("[data-view]")).toHaveLength(1);
    expect(root.querySelector("[data-view]")!.getAttribute("data-view")).toBe(view);
  });
});
