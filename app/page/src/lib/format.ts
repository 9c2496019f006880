// Shared text forms of times and bytes.

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

// Local 24-hour time, HH:MM:SS.
export function formatClockTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// HH:MM:SS.mmm
export function formatClockTimeMs(ms: number): string {
  return `${formatClockTime(ms)}.${pad(new Date(ms).getMilliseconds(), 3)}`;
}

// A failure line: the native side may already name the failure ("Write
// failed: …"), and the line does not say it twice.
export function failureLine(prefix: string, rejection: string): string {
  return rejection.startsWith(prefix) ? rejection : `${prefix}${rejection}`;
}

// 00 1a ff
export function hexBytes(bytes: readonly number[]): string {
  return bytes.map((b) => (b & 0xff).toString(16).padStart(2, "0")).join(" ");
}

// UTC to the second as YYYY-MM-DDTHH-MM-SS, for export file names.
export function fileTimeStamp(ms: number): string {
  return new Date(ms).toISOString().slice(0, 19).replace(/:/g, "-");
}
