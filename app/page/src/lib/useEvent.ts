import { useEffect, useRef } from "react";
import { subscribe } from "../bridge";

// Listens to a native event while the component is mounted and `enabled` holds.
// The handler may change between renders without re-subscribing.
export function useEvent<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return undefined;
    return subscribe<T>(event, (payload) => latest.current(payload));
  }, [event, enabled]);
}
