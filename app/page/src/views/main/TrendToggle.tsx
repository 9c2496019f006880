// The tag table's last cell: puts the row's tag on the trend or takes it off.
export function TrendToggle({ trended, onToggle }: { trended: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      data-testid="trend-toggle"
      // reached from its row by the arrow keys, so the table stays one Tab stop
      tabIndex={-1}
      onClick={(e) => {
        // the row's own click opens the write dialog
        e.stopPropagation();
        onToggle();
      }}
      style={{
        fontSize: 10,
        padding: "1px 4px",
        borderRadius: 4,
        border: `1px solid ${trended ? "var(--accent)" : "var(--border)"}`,
        color: trended ? "var(--accent)" : "var(--text-dim)",
      }}
    >
      {trended ? "Remove" : "Add"}
    </button>
  );
}
