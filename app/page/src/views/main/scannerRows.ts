// Rows of the scanner tag table and the write target a row click opens.
import type { Column } from "../../components/DataTable";
import type { CipTag, CipValue } from "../../lib/types";
import { formatCipValue, valueTypeOf } from "../../lib/values";
import type { BrowseState } from "./useScannerMode";

export interface TagRow extends Record<string, unknown> {
  name: string;
  type: string;
  elements: number;
  value: string;
}

export interface WriteTarget {
  name: string;
  type: string;
  currentValue: string;
}

export const SCANNER_COLUMNS: readonly Column[] = [
  { key: "name", label: "Tag Name", width: "200px", cut: "middle" },
  { key: "type", label: "CIP Type", width: "100px" },
  { key: "elements", label: "Elements", width: "80px" },
  { key: "value", label: "Value" },
  // "Remove" needs most of the 54 px, and so does the label.
  { key: "trend", label: "Trend", width: "54px", cellPadding: "6px 2px", headerPadding: "8px 2px" },
];

export const NOT_CONNECTED_TEXT = "Not connected — connect to a PLC or the simulator";
export const NO_TAGS_TEXT = "No tags found on this device";
export const BROWSING_TEXT = "Browsing tags…";
export const STALE_TITLE = "Last value read before the connection was lost";
export const FAILING_TITLE = "Last value read before the reads began to fail";

// What an empty tag list says while connected: "No tags found" only once a
// browse has ended with none.
export function browseStateText(browse: BrowseState): string {
  if (browse.kind === "running") return BROWSING_TEXT;
  return browse.kind === "failed" ? browse.text : NO_TAGS_TEXT;
}

// A structure tag is browsed with a placeholder data type; it is named as the
// adapter names its own ("STRUCT DriveInfo", or "STRUCT" without a template name).
export function tagTypeText(tag: CipTag): string {
  if (tag.template_id == null) return String(tag.data_type ?? "");
  return tag.template_name ? `STRUCT ${tag.template_name}` : "STRUCT";
}

function listedRow(tag: CipTag, value: string): TagRow {
  return { name: tag.name, type: tagTypeText(tag), elements: tag.element_count ?? 1, value };
}

export function scannerRows(connected: boolean, values: readonly CipValue[], tags: readonly CipTag[], hex: boolean): TagRow[] {
  if (!connected) return [];
  if (values.length > 0) {
    return values.map((value, i) => {
      const tag = tags[i];
      const shown = formatCipValue(value, hex);
      return tag ? listedRow(tag, shown) : { name: `tag[${i}]`, type: valueTypeOf(value), elements: 1, value: shown };
    });
  }
  return tags.map((tag) => listedRow(tag, "—"));
}

// A bool row opens on "true" or "false"; other rows on the text shown (in hex
// mode the 0x text, which the write's number reading accepts).
export function writeTargetFor(name: string, type: string, shown: string): WriteTarget {
  if (type.toLowerCase() === "bool") {
    return { name, type, currentValue: /^(on|true|1)$/i.test(shown) ? "true" : "false" };
  }
  return { name, type, currentValue: shown };
}
