// Small pieces of the main window's layout.
import type { CSSProperties, MouseEvent as ReactMouseEvent, ReactNode } from "react";
import { useState } from "react";
import { sectionTitle } from "../../components/styles";

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
}: {
  options: ReadonlyArray<{ value: T; label: string }>;
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div role="group" style={{ display: "flex", borderRadius: 6, border: "1px solid var(--border)", background: "var(--bg)" }}>
      {options.map((o) => {
        const active = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            aria-pressed={active}
            data-testid={`mode-${o.value}`}
            onClick={() => onChange(o.value)}
            style={{
              flex: 1,
              fontSize: 11,
              fontWeight: 600,
              padding: "5px 14px",
              borderRadius: 5,
              background: active ? "var(--card)" : "transparent",
              color: active ? "var(--accent)" : "var(--text-muted)",
              boxShadow: active ? "inset 0 0 0 1px var(--border)" : "none",
            }}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function DragHandle({
  direction,
  active,
  onStart,
  testId,
}: {
  direction: "column" | "row";
  active: boolean;
  onStart: (e: ReactMouseEvent) => void;
  testId: string;
}) {
  const [hover, setHover] = useState(false);
  const style: CSSProperties =
    direction === "column"
      ? { width: 4, flexShrink: 0, cursor: "col-resize" }
      : { height: 4, flexShrink: 0, cursor: "row-resize" };
  return (
    <div
      role="separator"
      aria-orientation={direction === "column" ? "vertical" : "horizontal"}
      data-testid={testId}
      onMouseDown={(e) => {
        e.preventDefault();
        onStart(e);
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ ...style, background: active ? "var(--accent)" : hover ? "var(--border)" : "transparent" }}
    />
  );
}

export function SectionTitle({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div
      style={{ ...sectionTitle, display: "flex", alignItems: "center", justifyContent: "space-between" }}
    >
      <span>{children}</span>
      {action}
    </div>
  );
}
