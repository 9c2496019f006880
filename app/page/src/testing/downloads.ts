// Captures what an export hands to the web view's download.
import { vi } from "vitest";

export interface SavedDownload {
  name: string;
  blob: Blob;
}

export function captureDownloads(): SavedDownload[] {
  const saved: SavedDownload[] = [];
  const blobs = new Map<string, Blob>();
  let next = 0;
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${next++}`;
    blobs.set(url, blob);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    saved.push({ name: this.download, blob: blobs.get(this.href)! });
  });
  return saved;
}

// A web view that refuses every download.
export function refuseDownloads(): void {
  URL.createObjectURL = () => {
    throw new Error("downloads are disabled");
  };
  URL.revokeObjectURL = vi.fn();
}
