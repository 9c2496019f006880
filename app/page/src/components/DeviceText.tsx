import type { CSSProperties } from "react";
import { visibleText } from "../lib/visibleText";

// One line of text from a device: isolated from its surroundings, hidden and
// direction characters spelled out, cut with an ellipsis (the class device-text)
// and whole in the tooltip.
export function DeviceText({ text, style, testId }: { text: string; style?: CSSProperties; testId?: string }) {
  const shown = visibleText(text);
  return (
    <bdi data-testid={testId} title={shown} className="device-text" style={style}>
      {shown}
    </bdi>
  );
}
