import type { CSSProperties } from "react";
import { visibleText } from "../lib/visibleText";

const clipped: CSSProperties = {
  display: "block",
  overflow: "hidden",
  textOverflow: "ellipsis",
  whiteSpace: "nowrap",
  minWidth: 0,
};

// One line of text from a device: isolated from its surroundings, hidden and
// direction characters spelled out, cut with an ellipsis and whole in the tooltip.
export function DeviceText({ text, style, testId }: { text: string; style?: CSSProperties; testId?: string }) {
  const shown = visibleText(text);
  return (
    <bdi data-testid={testId} title={shown} style={{ ...clipped, ...style }}>
      {shown}
    </bdi>
  );
}
