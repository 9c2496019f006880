import { useCallback, useEffect, useRef, useState } from "react";

export const HIGHLIGHT_MS = 700;

// The key a client wrote last, for 700 ms after the first write of a run of
// writes to it; a write of another key moves the highlight at once.
export function useHighlight(): [string | null, (key: string) => void] {
  const [key, setKey] = useState<string | null>(null);
  const current = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const written = useCallback((k: string) => {
    if (current.current === k) return;
    if (timer.current !== null) clearTimeout(timer.current);
    current.current = k;
    setKey(k);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (current.current === k) {
        current.current = null;
        setKey(null);
      }
    }, HIGHLIGHT_MS);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return [key, written];
}
