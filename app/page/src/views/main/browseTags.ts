// The tag browse as the main window uses it: the native answer is the tags and
// how many symbols of types the program does not read it passed over; a plain
// list (older native sides) reads as nothing skipped.
import { invoke } from "../../bridge";
import type { CipTag } from "../../lib/types";

export interface BrowsedTags {
  tags: CipTag[];
  skipped: number;
}

interface TemplateName {
  template_id: number;
  name: string;
}

type BrowseAnswer = CipTag[] | { tags: CipTag[]; skipped?: number; templates?: TemplateName[] };

// A structure tag carries its template's name where the device gave it.
export function readBrowseAnswer(answer: BrowseAnswer): BrowsedTags {
  if (Array.isArray(answer)) return { tags: answer, skipped: 0 };
  const names = new Map((answer.templates ?? []).map((t) => [t.template_id, t.name]));
  const tags = answer.tags.map((tag) => {
    const name = tag.template_id == null ? undefined : names.get(tag.template_id);
    return name === undefined ? tag : { ...tag, template_name: name };
  });
  return { tags, skipped: answer.skipped ?? 0 };
}

export async function browseTags(): Promise<BrowsedTags> {
  return readBrowseAnswer(await invoke<BrowseAnswer>("browse_tags"));
}

// The log line for symbols passed over, or null when there were none.
export function skippedLine(skipped: number): string | null {
  if (skipped <= 0) return null;
  return `Skipped ${skipped} ${skipped === 1 ? "tag" : "tags"} of unsupported data types`;
}
