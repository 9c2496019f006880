// The page's one way to the native side.
//
// Contract with the native shell (the shell's side is platform/shell/api.hpp):
//   - The shell provides window.webkit.messageHandlers.tarnwick and injects
//     nothing else. This module defines window.__tarnwick_receive when it loads.
//   - page -> shell: postMessage(JSON text of {id, cmd, args}); ids are positive
//     integers, unique per page load.
//   - shell -> page: window.__tarnwick_receive(object), the object being
//       {kind: "reply", id, ok: true, value} | {kind: "reply", id, ok: false, error}
//       {kind: "channel", id: <channel id>, message}
//     Every call gets exactly one reply; replies for unknown ids are dropped.
//   - A Channel goes over the wire as its numeric id.
//   - Events: "plugin:event|listen" {event, target: {kind: "Any"}, handler: <channel id>}
//     answers a listener id; each emit arrives on the channel as {event, id, payload};
//     "plugin:event|unlisten" {event, eventId} ends it.

export type ReplyMessage =
  | { kind: "reply"; id: number; ok: true; value?: unknown }
  | { kind: "reply"; id: number; ok: false; error: unknown };
export type ChannelDelivery = { kind: "channel"; id: number; message: unknown };
export type NativeMessage = ReplyMessage | ChannelDelivery;

interface MessageHandler {
  postMessage(text: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tarnwick?: MessageHandler } };
    __tarnwick_receive?: (message: NativeMessage) => void;
  }
}

export const BRIDGE_UNAVAILABLE = "Native bridge unavailable";

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

const pending = new Map<number, Pending>();
const channels = new Map<number, Channel<never>>();
let nextCallId = 1;
let nextChannelId = 1;

// A native-to-page message stream: event deliveries, download progress.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<never>);
  }

  // Messages that arrive after close are dropped.
  close(): void {
    channels.delete(this.id);
  }

  get closed(): boolean {
    return !channels.has(this.id);
  }

  toJSON(): number {
    return this.id;
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

function receive(message: NativeMessage): void {
  if (message === null || typeof message !== "object") return;
  if (message.kind === "reply") {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value === undefined ? null : message.value);
    else call.reject(errorText(message.error));
  } else if (message.kind === "channel") {
    const channel = channels.get(message.id);
    if (!channel) return;
    // One faulty handler must not break the shell's delivery loop.
    try {
      channel.onmessage(message.message as never);
    } catch (error) {
      console.error(error);
    }
  }
}

window.__tarnwick_receive = receive;

// Calls a command or a shell service. Resolves with the JSON result (null when the
// command returns none) and rejects with the error text exactly as it comes.
// JSON.stringify leaves out undefined fields and turns non-finite numbers into null.
export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handler = window.webkit?.messageHandlers?.tarnwick;
    if (!handler) {
      reject(BRIDGE_UNAVAILABLE);
      return;
    }
    const id = nextCallId++;
    let text: string;
    try {
      text = JSON.stringify({ id, cmd, args });
    } catch (error) {
      reject(errorText(error));
      return;
    }
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      handler.postMessage(text);
    } catch (error) {
      pending.delete(id);
      reject(errorText(error));
    }
  });
}

export interface EventRecord<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

// Subscribes to a native event. The returned unlisten may be called more than
// once; events that arrive after it are not delivered.
export async function listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<UnlistenFn> {
  const channel = new Channel<EventRecord<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return () => {
    if (channel.closed) return;
    channel.close();
    // Nothing is left to undo if the shell refuses; the channel is already closed.
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

// listen for code that may leave before the subscription completes: the returned
// function releases the subscription now or, if it is still on its way, as soon
// as it arrives. A failed subscription goes to onError.
export function subscribe<T>(
  event: string,
  handler: (payload: T) => void,
  onError: (error: unknown) => void = (error) => console.error(`listen ${event}:`, error),
): () => void {
  let released = false;
  let unlisten: UnlistenFn | null = null;
  listen<T>(event, (record) => {
    if (!released) handler(record.payload);
  }).then(
    (fn) => {
      if (released) fn();
      else unlisten = fn;
    },
    (error) => {
      if (!released) onError(error);
    },
  );
  return () => {
    released = true;
    unlisten?.();
    unlisten = null;
  };
}

// Shell services the page uses.

export interface UpdateInfo {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
  [key: string]: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// null when no newer package exists.
export function checkForUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>("plugin:updater|check");
}

export async function downloadAndInstall(rid: number, onProgress: (event: DownloadEvent) => void): Promise<void> {
  const onEvent = new Channel<DownloadEvent>(onProgress);
  try {
    await invoke("plugin:updater|download_and_install", { onEvent, rid });
  } finally {
    onEvent.close();
  }
}

// Drops the update's handle; a download of it that is under way stops.
export function closeUpdate(rid: number): Promise<void> {
  return invoke<void>("plugin:resources|close", { rid });
}

export function restartProcess(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

export function closeWindow(label: string): Promise<void> {
  return invoke<void>("plugin:window|close", { label });
}
