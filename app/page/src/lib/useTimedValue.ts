import { useEffect, useRef, useState } from "react";

// A value shown for `ms`, then `empty` again: each start replaces the one
// before, and the timer is cleared on unmount.
export function useTimedValue<T>(empty: T): [T, (value: T, ms: number) => void] {
  const [value, setValue] = useState<T>(empty);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const show = (next: T, ms: number) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setValue(next);
    timer.current = setTimeout(() => {
      timer.current = null;
      setValue(empty);
    }, ms);
  };
  return [value, show];
}
