// JSON kept in the web view's local storage, read so that stored data is never
// lost or trusted blindly: text that cannot be read is copied under a backup key
// before anything can replace it, and every failure comes back as a text the
// page shows.

export type PageStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

// Reaching localStorage itself throws where the web view refuses storage.
export function pageStorage(): PageStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export interface StoredRead<T> {
  value: T;
  // What the user should be told about the stored data; each unreadable text
  // is told once, when its backup is made.
  notices: string[];
}

// The shape check of one stored value: the value to use and how many of its
// entries were left out, or null when the whole value is not of the expected shape.
export type StoredShape<T> = (json: unknown) => { value: T; skipped: number } | null;

export interface StoredKind<T> {
  key: string;
  // "decoders", "EDS model": how the notices name the value.
  what: string;
  // "decoder(s)", "EDS entries": how the notices name skipped entries.
  entries: string;
  shape: StoredShape<T>;
  empty: () => T;
}

export function failureReason(error: unknown): string {
  if (error instanceof Error || (typeof error === "object" && error !== null && "message" in error)) {
    const { message, name } = error as { message?: unknown; name?: unknown };
    if (typeof message === "string" && message !== "") return message;
    if (typeof name === "string" && name !== "") return name;
  }
  return String(error);
}

const NO_STORAGE = "local storage is not available";
const MAX_BACKUPS = 50;

// Keeps text under the first free backup key, or finds the one that already
// holds the same text; created tells which.
function keepAside(storage: PageStorage, key: string, text: string): { backup: string; created: boolean } {
  for (let n = 1; n <= MAX_BACKUPS; n++) {
    const backup = n === 1 ? `${key}.backup` : `${key}.backup.${n}`;
    const held = storage.getItem(backup);
    if (held === text) return { backup, created: false };
    if (held === null) {
      storage.setItem(backup, text);
      return { backup, created: true };
    }
  }
  throw new Error("too many backups already kept");
}

export function readStored<T>(kind: StoredKind<T>, storage: PageStorage | null = pageStorage()): StoredRead<T> {
  const empty = { value: kind.empty(), notices: [] as string[] };
  if (!storage) return { ...empty, notices: [`Stored ${kind.what} could not be read: ${NO_STORAGE}`] };
  let raw: string | null;
  try {
    raw = storage.getItem(kind.key);
  } catch (error) {
    return { ...empty, notices: [`Stored ${kind.what} could not be read: ${failureReason(error)}`] };
  }
  if (raw === null) return empty;

  let shaped: { value: T; skipped: number } | null = null;
  try {
    shaped = kind.shape(JSON.parse(raw));
  } catch {
    shaped = null;
  }
  if (shaped && shaped.skipped === 0) return { value: shaped.value, notices: [] };

  const value = shaped ? shaped.value : kind.empty();
  const head = shaped ? `Skipped ${shaped.skipped} stored ${kind.entries} that could not be read` : `Stored ${kind.what} could not be read`;
  // The stored text itself stays until the next change replaces it; the copy
  // under the backup key outlives that, and its presence means the user was told.
  try {
    const { backup, created } = keepAside(storage, kind.key, raw);
    return { value, notices: created ? [`${head}; the stored text is kept under "${backup}"`] : [] };
  } catch (error) {
    return { value, notices: [`${head}, and the stored text could not be kept aside (${failureReason(error)}); the next change replaces it`] };
  }
}

// null when stored, else "Not saved: " and the reason.
export function writeStored(key: string, value: unknown, storage: PageStorage | null = pageStorage()): string | null {
  if (!storage) return `Not saved: ${NO_STORAGE}`;
  try {
    storage.setItem(key, JSON.stringify(value));
    return null;
  } catch (error) {
    return `Not saved: ${failureReason(error)}`;
  }
}

// null when removed, else "Not removed: " and the reason.
export function removeStored(key: string, storage: PageStorage | null = pageStorage()): string | null {
  if (!storage) return `Not removed: ${NO_STORAGE}`;
  try {
    storage.removeItem(key);
    return null;
  } catch (error) {
    return `Not removed: ${failureReason(error)}`;
  }
}

// Shape helpers for the checks.
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Each entry through check; entries it refuses (null) are counted, not kept.
export function shapeList<E>(json: unknown, check: (entry: unknown) => E | null): { value: E[]; skipped: number } | null {
  if (!Array.isArray(json)) return null;
  const value: E[] = [];
  let skipped = 0;
  for (const entry of json) {
    const checked = check(entry);
    if (checked === null) skipped++;
    else value.push(checked);
  }
  return { value, skipped };
}
