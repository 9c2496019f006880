// A stand-in for the native shell in unit tests: it installs the message handler
// the bridge posts to, records every call, and lets a test answer calls and push
// channel messages and events the way the shell does.
import type { NativeMessage } from "../bridge";

export interface PostedCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
  raw: string;
}

type Answer = (args: Record<string, unknown>, call: PostedCall) => unknown;

interface Listener {
  event: string;
  channel: number;
}

export class FakeNative {
  readonly calls: PostedCall[] = [];
  readonly listeners = new Map<number, Listener>();
  // While set, "plugin:event|listen" calls wait for answerPending.
  holdListen = false;
  private readonly answers = new Map<string, Answer>();
  private readonly unanswered = new Map<number, PostedCall>();
  private nextListenerId = 100;

  install(): this {
    window.webkit = { messageHandlers: { tarnwick: { postMessage: (text: string) => this.post(text) } } };
    return this;
  }

  uninstall(): void {
    delete window.webkit;
  }

  // Answers every later call of cmd: a returned value resolves, a thrown one rejects.
  on(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  // Later calls of cmd wait for resolve or reject.
  off(cmd: string): this {
    this.answers.delete(cmd);
    return this;
  }

  callsOf(cmd: string): PostedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  pending(): PostedCall[] {
    return [...this.unanswered.values()];
  }

  resolve(id: number, value?: unknown): void {
    this.unanswered.delete(id);
    this.deliver(value === undefined ? { kind: "reply", id, ok: true } : { kind: "reply", id, ok: true, value });
  }

  reject(id: number, error: unknown): void {
    this.unanswered.delete(id);
    this.deliver({ kind: "reply", id, ok: false, error });
  }

  // Answers the held listen calls as the event service would.
  answerPending(): void {
    for (const call of this.pending()) {
      if (call.cmd === "plugin:event|listen") this.resolve(call.id, this.register(call.args));
    }
  }

  sendChannel(id: number, message: unknown): void {
    this.deliver({ kind: "channel", id, message });
  }

  // Emits to every listener of event, as the shell's emit does.
  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) {
      if (l.event === event) this.sendChannel(l.channel, { event, id, payload });
    }
  }

  private register(args: Record<string, unknown>): number {
    const id = this.nextListenerId++;
    this.listeners.set(id, { event: String(args.event), channel: Number(args.handler) });
    return id;
  }

  private post(raw: string): void {
    const parsed = JSON.parse(raw) as { id: number; cmd: string; args: Record<string, unknown> };
    const call: PostedCall = { ...parsed, raw };
    this.calls.push(call);
    this.unanswered.set(call.id, call);
    const answer = this.answers.get(call.cmd);
    if (answer) {
      let value: unknown;
      try {
        value = answer(call.args, call);
      } catch (error) {
        this.reject(call.id, error);
        return;
      }
      this.resolve(call.id, value);
    } else if (call.cmd === "plugin:event|listen" && !this.holdListen) {
      this.resolve(call.id, this.register(call.args));
    } else if (call.cmd === "plugin:event|unlisten") {
      this.listeners.delete(Number(call.args.eventId));
      this.resolve(call.id, null);
    }
  }

  // The shell answers from its own loop, never inside postMessage.
  private deliver(message: NativeMessage): void {
    queueMicrotask(() => window.__tarnwick_receive?.(message));
  }
}

// Lets queued replies and the promise callbacks they start run.
export async function flush(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((r) => setTimeout(r, 0));
}
