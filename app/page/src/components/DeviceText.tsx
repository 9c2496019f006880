import type { CSSProperties, ReactNode } from "react";
import { nameMembers, nameRuns, type NameRun } from "../lib/nameCut";
import { visibleText } from "../lib/visibleText";

// A name shown whole but wrapped breaks before a member, not inside one.
function breakable(text: string, first: boolean): ReactNode[] {
  return nameMembers(text).flatMap((member, i) => (first && i === 0 ? [member] : [<wbr key={i} />, member]));
}

const RUN_CLASS = { away: "cut-run cut-away", partly: "cut-run cut-partly", differs: "cut-run cut-differs", last: "cut-run cut-last" } as const;

// One line of text from a device: isolated from its surroundings, hidden and
// direction characters spelled out, cut with an ellipsis (the class device-text)
// and whole in the tooltip. `cut="middle"` cuts a name where it tells least:
// the members that tell it from its neighbours (`runs`, from listNameRuns) and
// its last member give way last.
export function DeviceText({
  text,
  style,
  testId,
  cut,
  runs,
}: {
  text: string;
  style?: CSSProperties;
  testId?: string;
  cut?: "middle";
  runs?: readonly NameRun[];
}) {
  const shown = visibleText(text);
  const given = runs && runs.map((r) => r.text).join("") === text ? runs : undefined;
  const parts = cut === "middle" ? (given ?? nameRuns(text, [])) : null;
  if (parts && parts.length > 1) {
    return (
      <bdi data-testid={testId} title={shown} className="device-text name-text cut-middle" style={style}>
        {parts.map((run, i) => (
          // A run too short for an ellipsis has nothing to give.
          <span key={i} className={RUN_CLASS[run.keep]} style={run.text.length < 3 ? { minWidth: 0 } : undefined}>
            {breakable(visibleText(run.text), i === 0)}
          </span>
        ))}
      </bdi>
    );
  }
  return (
    <bdi data-testid={testId} title={shown} className={parts ? "device-text name-text" : "device-text"} style={style}>
      {shown}
    </bdi>
  );
}
