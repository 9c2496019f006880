// Records that cross the bridge, in their JSON forms.

export type CipDataType = "bool" | "sint" | "int" | "dint" | "real" | "string" | "dword" | "lint";

// Exactly one key. DWORD and LINT values travel as Bytes; a Real that is not
// finite arrives as null.
export type CipValue =
  | { Bool: boolean }
  | { Sint: number }
  | { Int: number }
  | { Dint: number }
  | { Real: number | null }
  | { String: string }
  | { Bytes: number[] };

export interface CipTag {
  name: string;
  data_type?: CipDataType | string;
  element_count?: number;
  template_id?: number | null;
  // The structure template's name, where the browse could read it.
  template_name?: string | null;
}

// What the page sends to `connect`; the native side fills in the other fields.
export interface ScannerConfig {
  host: string;
  port: number;
}

export type LogDirection = "tx" | "rx" | "info" | "error";

export interface LogEntry {
  timestamp: number;
  direction: LogDirection;
  message: string;
}

export type AppendLog = (direction: LogDirection, message: string) => void;
