// A local storage stand-in whose writes, reads or removes can be made to fail.
import type { PageStorage } from "../lib/storedJson";

export class MemoryStorage implements PageStorage {
  readonly items = new Map<string, string>();
  failSet: Error | null = null;
  failGet: Error | null = null;
  failRemove: Error | null = null;

  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.items.set(k, v);
  }

  getItem(key: string): string | null {
    if (this.failGet) throw this.failGet;
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failSet) throw this.failSet;
    this.items.set(key, String(value));
  }

  removeItem(key: string): void {
    if (this.failRemove) throw this.failRemove;
    this.items.delete(key);
  }
}

export function quotaError(): Error {
  const error = new Error("The quota has been exceeded.");
  error.name = "QuotaExceededError";
  return error;
}
