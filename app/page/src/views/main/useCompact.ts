import { useEffect, useState } from "react";

export const COMPACT_BELOW_PX = 768;

// True while the window is narrower than the two-column layout needs.
export function useCompact(): boolean {
  const [compact, setCompact] = useState(() => window.innerWidth < COMPACT_BELOW_PX);
  useEffect(() => {
    const onResize = () => setCompact(window.innerWidth < COMPACT_BELOW_PX);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return compact;
}
