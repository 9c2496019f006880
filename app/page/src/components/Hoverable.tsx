import { useState, type CSSProperties, type ReactNode } from "react";

interface HoverableProps {
  as?: "div" | "button";
  role?: string;
  testId?: string;
  title?: string;
  onClick?: () => void;
  style: CSSProperties;
  children: ReactNode;
}

// An element that takes the hover overlay while the pointer is over it; inline
// styles cannot say :hover.
export function Hoverable({ as = "div", role, testId, title, onClick, style, children }: HoverableProps) {
  const [hover, setHover] = useState(false);
  const props = {
    role,
    title,
    onClick,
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
    <div {...props}>{children}</div>
  );
}
