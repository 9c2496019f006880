import { useId } from "react";
import { useTimedValue } from "../../lib/useTimedValue";

// How long a refusal's reason stays beside the button.
export const REFUSAL_SHOWN_MS = 4000;

// The tag table's last cell: puts the row's tag on the trend or takes it off.
// A tag the trend cannot draw (`refusal`) is not added: its reason shows in
// one line beside the button instead.
export function TrendToggle({ trended, onToggle, refusal = null }: { trended: boolean; onToggle: () => void; refusal?: string | null }) {
  const [told, tell] = useTimedValue(false);
  const reasonId = useId();
  const refused = !trended && refusal !== null;
  return (
    <>
      {refused && told && (
        // Placed by its static position, before the button: the cell clips what
        // overflows it, a box placed by the table's scrolling box is not clipped.
        <span
          id={reasonId}
          role="status"
          data-testid="trend-refusal"
          style={{
            position: "absolute",
            transform: "translate(calc(-100% - 6px), -2px)",
            zIndex: 2,
            whiteSpace: "nowrap",
            fontSize: 11,
            padding: "2px 8px",
            borderRadius: 4,
            background: "var(--card)",
            border: "1px solid var(--border-light)",
            color: "var(--text)",
            boxShadow: "var(--shadow)",
            pointerEvents: "none",
          }}
        >
          {refusal}
        </span>
      )}
      <button
        type="button"
        data-testid="trend-toggle"
        // reached from its row by the arrow keys, so the table stays one Tab stop
        tabIndex={-1}
        title={refused ? refusal : undefined}
        aria-disabled={refused || undefined}
        aria-describedby={refused && told ? reasonId : undefined}
        onClick={(e) => {
          // the row's own click opens the write dialog
          e.stopPropagation();
          if (refused) tell(true, REFUSAL_SHOWN_MS);
          else onToggle();
        }}
        onBlur={() => tell(false, 0)}
        style={{
          fontSize: 10,
          padding: "1px 4px",
          borderRadius: 4,
          border: `1px ${refused ? "dashed" : "solid"} ${trended ? "var(--accent)" : "var(--border)"}`,
          color: trended ? "var(--accent)" : refused ? "var(--text-muted)" : "var(--text-dim)",
        }}
      >
        {trended ? "Remove" : "Add"}
      </button>
    </>
  );
}
