import type { CSSProperties } from "react";
import { visibleText } from "../lib/visibleText";

// The end of a tag name that tells it from its neighbours: its last member, or
// the last two where the last is short ("Motor1.Status.Running" -> ".Running",
// "Tank[1].Level[2]" -> ".Level[2]"). Empty when the name has no member.
export function nameTail(name: string): string {
  const cuts = [...name.matchAll(/[.:/[]/g)].map((m) => m.index);
  if (cuts.length === 0) return "";
  let at = cuts[cuts.length - 1];
  for (let i = cuts.length - 2; i >= 0 && name.length - at < 8; i--) at = cuts[i];
  return at === 0 ? "" : name.slice(at);
}

// One line of text from a device: isolated from its surroundings, hidden and
// direction characters spelled out, cut with an ellipsis (the class device-text)
// and whole in the tooltip. `cut="middle"` cuts a name before its tail, so
// names that start alike stay apart.
export function DeviceText({ text, style, testId, cut }: { text: string; style?: CSSProperties; testId?: string; cut?: "middle" }) {
  const shown = visibleText(text);
  const tail = cut === "middle" ? nameTail(shown) : "";
  if (tail !== "") {
    return (
      <bdi data-testid={testId} title={shown} className="device-text cut-middle" style={style}>
        <span className="cut-head">{shown.slice(0, shown.length - tail.length)}</span>
        <span className="cut-tail">{tail}</span>
      </bdi>
    );
  }
  return (
    <bdi data-testid={testId} title={shown} className="device-text" style={style}>
      {shown}
    </bdi>
  );
}
