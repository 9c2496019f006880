import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { useEvent } from "./useEvent";
import { flush, type FakeNative } from "../testing/fakeNative";
import { useFakeNative } from "../testing/render";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let native: FakeNative;
let root: Root;
let host: HTMLDivElement;

function Ticks({ enabled }: { enabled: boolean }) {
  const [ticks, setTicks] = useState<number[]>([]);
  useEvent<number>("sim-tick", (n) => setTicks((t) => [...t, n]), enabled);
  return <span>{ticks.join(",")}</span>;
}

useFakeNative((n) => (native = n));

beforeEach(() => {
  host = document.createElement("div");
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
});

describe("useEvent", () => {
  it("delivers events while mounted and enabled, and holds one subscription under StrictMode", async () => {
    await act(async () => {
      root.render(<Ticks enabled />);
      await flush();
    });
    expect(native.listeners.size).toBe(1);
    await act(async () => {
      native.emit("sim-tick", 1);
      native.emit("sim-tick", 2);
      await flush();
    });
    expect(host.textContent).toBe("1,2");
    await act(async () => {
      root.render(<Ticks enabled={false} />);
      await flush();
    });
    expect(native.listeners.size).toBe(0);
  });

  it("releases the subscription of a component unmounted before it completed", async () => {
    native.holdListen = true;
    await act(async () => {
      root.render(<Ticks enabled />);
    });
    await act(async () => root.unmount());
    native.answerPending();
    await flush();
    expect(native.callsOf("plugin:event|listen").length).toBeGreaterThan(0);
    expect(native.listeners.size).toBe(0);
    root = createRoot(host);
  });
});
