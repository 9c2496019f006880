import type { LucideIcon } from "lucide-react";
import type { ViewName } from "../routing";

// The frame of a view that has not been built out yet: a title bar and an empty body.
export function PlaceholderView({ view, title, icon: Icon }: { view: ViewName; title: string; icon: LucideIcon }) {
  return (
    <div data-view={view} style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <header
        style={{
          display: "flex",
          alignItems: "center",
          gap: 8,
          padding: "10px 16px",
          borderBottom: "1px solid var(--border)",
          background: "var(--card)",
        }}
      >
        <Icon size={16} color="var(--accent)" aria-hidden />
        <h1 style={{ fontSize: 14, fontWeight: 600 }}>{title}</h1>
      </header>
      <main style={{ flex: 1, minHeight: 0, overflow: "auto" }} />
    </div>
  );
}
