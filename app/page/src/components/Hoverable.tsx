import { useState, type CSSProperties, type ReactNode } from "react";
import { onActivateKey } from "./activateKey";

interface HoverableProps {
  as?: "div" | "button";
  role?: string;
  testId?: string;
  title?: string;
  onClick?: () => void;
  // A div with a click action joins the Tab order; Enter or Space clicks it.
  focusable?: boolean;
  // A row of a list that is one Tab stop (useRowWalk): its place, and whether
  // it holds the stop.
  index?: number;
  tabStop?: boolean;
  // For a row that opens and closes what follows it.
  expanded?: boolean;
  style: CSSProperties;
  children: ReactNode;
}

// An element that takes the hover overlay while the pointer is over it; inline
// styles cannot say :hover.
export function Hoverable({ as = "div", role, testId, title, onClick, focusable = false, index, tabStop = true, expanded, style, children }: HoverableProps) {
  const [hover, setHover] = useState(false);
  const props = {
    role,
    title,
    onClick,
    "aria-expanded": expanded,
    "data-testid": testId,
    onMouseEnter: () => setHover(true),
    onMouseLeave: () => setHover(false),
    style: { ...style, background: hover ? "var(--hover-overlay)" : style.background },
  };
  return as === "button" ? (
    <button type="button" {...props}>
      {children}
    </button>
  ) : (
    <div
      {...props}
      data-row={focusable || undefined}
      data-index={index}
      tabIndex={focusable ? (tabStop ? 0 : -1) : undefined}
      onKeyDown={focusable && onClick ? onActivateKey(onClick) : undefined}
    >
      {children}
    </div>
  );
}
