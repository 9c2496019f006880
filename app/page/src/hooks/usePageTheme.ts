import { useEffect, useState } from "react";

export type PageTheme = "light" | "dark";

const LIGHT_QUERY = "(prefers-color-scheme: light)";

// The colour set the stylesheet applies: the root's data-theme when it forces
// one, else the system's preference.
export function appliedTheme(): PageTheme {
  const forced = document.documentElement.getAttribute("data-theme");
  if (forced === "light" || forced === "dark") return forced;
  return typeof window.matchMedia === "function" && window.matchMedia(LIGHT_QUERY).matches ? "light" : "dark";
}

// The applied set, followed as the preference or the attribute changes.
export function usePageTheme(): PageTheme {
  const [theme, setTheme] = useState(appliedTheme);
  useEffect(() => {
    const update = () => setTheme(appliedTheme());
    const query = typeof window.matchMedia === "function" ? window.matchMedia(LIGHT_QUERY) : null;
    query?.addEventListener?.("change", update);
    const observer = new MutationObserver(update);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    update();
    return () => {
      query?.removeEventListener?.("change", update);
      observer.disconnect();
    };
  }, []);
  return theme;
}
