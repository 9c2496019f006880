import { afterEach, beforeEach, vi } from "vitest";
// Mounting and input helpers for component tests (react-dom + act, no extra library).
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { FakeNative, flush } from "./fakeNative";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  host: HTMLElement;
  rerender(ui: ReactNode): Promise<void>;
  unmount(): void;
  byTestId<T extends HTMLElement = HTMLElement>(id: string): T;
  allByTestId<T extends HTMLElement = HTMLElement>(id: string): T[];
  queryByTestId<T extends HTMLElement = HTMLElement>(id: string): T | null;
  byText(text: string, selector?: string): HTMLElement;
  queryByText(text: string, selector?: string): HTMLElement | null;
}

const mounted = new Set<Root>();

export async function mount(ui: ReactNode): Promise<Mounted> {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  mounted.add(root);
  await act(async () => {
    root.render(ui);
    await flush(2);
  });
  const queryByText = (text: string, selector = "*") =>
    [...host.querySelectorAll<HTMLElement>(selector)].find(
      (el) => el.textContent === text && [...el.children].every((c) => c.textContent !== text),
    ) ?? null;
  return {
    host,
    async rerender(next) {
      await act(async () => root.render(next));
    },
    unmount() {
      act(() => root.unmount());
      mounted.delete(root);
      host.remove();
    },
    byTestId(id) {
      const el = host.querySelector(`[data-testid="${id}"]`);
      if (!el) throw new Error(`no element with data-testid ${id}`);
      return el as never;
    },
    allByTestId(id) {
      return [...host.querySelectorAll(`[data-testid="${id}"]`)] as never;
    },
    queryByTestId(id) {
      return host.querySelector(`[data-testid="${id}"]`) as never;
    },
    byText(text, selector) {
      const el = queryByText(text, selector);
      if (!el) throw new Error(`no element with text ${JSON.stringify(text)}`);
      return el;
    },
    queryByText,
  };
}

export function unmountAll(): void {
  for (const root of mounted) act(() => root.unmount());
  mounted.clear();
  document.body.innerHTML = "";
}

// Lets bridge replies and their continuations run inside act.
export async function settle(rounds = 5): Promise<void> {
  await act(async () => {
    await flush(rounds);
  });
}

// Lets the page draw one frame, and what waits for it run.
export async function frameDrawn(): Promise<void> {
  await act(async () => {
    await new Promise<void>((r) => requestAnimationFrame(() => r()));
    await flush(2);
  });
}

export async function click(el: Element): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    await flush(2);
  });
}

export async function dblclick(el: Element): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true }));
    await flush(2);
  });
}

export async function mouse(el: Element | Window, type: string, init: MouseEventInit = {}): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
  });
}

// Types the whole text as React sees a user's input: the value setter of the
// element's prototype, then an input event.
export async function type(el: HTMLInputElement | HTMLSelectElement, text: string): Promise<void> {
  await act(async () => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    await flush(2);
  });
}

// Types one key at a time, the way the text grows under a user's fingers.
export async function typeKeys(el: HTMLInputElement, text: string): Promise<void> {
  for (let i = 1; i <= text.length; i++) await type(el, text.slice(0, i));
}

// Types into a field that applies its value when done, then presses Enter.
export async function typeAndEnter(el: HTMLInputElement, text: string): Promise<void> {
  await type(el, text);
  await key(el, "Enter");
}

export async function focus(el: HTMLElement): Promise<void> {
  await act(async () => el.focus());
}

export async function blur(el: HTMLElement): Promise<void> {
  await act(async () => el.blur());
}

export async function submit(form: HTMLFormElement): Promise<void> {
  await act(async () => {
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    await flush(2);
  });
}

// A clipboard that records what it took; `refuse` makes it reject like a denied permission.
export function fakeClipboard(refuse = false): string[] {
  const taken: string[] = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text: string) => {
        if (refuse) return Promise.reject(new Error("denied"));
        taken.push(text);
        return Promise.resolve();
      },
    },
  });
  return taken;
}

// A key pressed on an element (React's key handlers and the document's see it).
export async function key(el: Element, keyName: string, init: KeyboardEventInit = {}): Promise<boolean> {
  let taken = false;
  await act(async () => {
    const event = new KeyboardEvent("keydown", { key: keyName, bubbles: true, cancelable: true, ...init });
    el.dispatchEvent(event);
    taken = event.defaultPrevented;
    await flush(2);
  });
  return taken;
}

export interface NativeSetup {
  // Fakes setInterval and clearInterval (the poll and refresh timers) for each test.
  intervals?: boolean;
  // window.innerWidth for each test.
  width?: number;
}

export function setWidth(px: number): void {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: px });
}

// The one set-up of the fake native side for a test file: before each test it
// installs a fresh fake (with the timers and width of `setup`) and hands it to
// `take`; after each test it unmounts what was mounted, removes the fake and
// gives back the real timers and any stubbed globals.
export function useFakeNative(take: (native: FakeNative) => void, setup: NativeSetup = {}): void {
  let native: FakeNative;
  beforeEach(() => {
    if (setup.intervals) vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    if (setup.width !== undefined) setWidth(setup.width);
    native = new FakeNative().install();
    take(native);
  });
  afterEach(() => {
    unmountAll();
    native.uninstall();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
}
