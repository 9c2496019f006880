// The row above the table: the Objects toggle (while offered) and HEX.
import { smallToggle } from "../../components/styles";

interface TableToolbarProps {
  // null: the Objects toggle is not offered.
  objectsShown: boolean | null;
  onObjects: () => void;
  hex: boolean;
  onHex: () => void;
}

export function TableToolbar({ objectsShown, onObjects, hex, onHex }: TableToolbarProps) {
  return (
    <div style={{ display: "flex", gap: 6, marginBottom: 8, flexShrink: 0 }}>
      {objectsShown !== null && (
        <button type="button" aria-pressed={objectsShown} data-testid="toggle-objects" onClick={onObjects} style={smallToggle(objectsShown)}>
          Objects
        </button>
      )}
      <button type="button" aria-pressed={hex} data-testid="toggle-hex" onClick={onHex} style={smallToggle(hex)}>
        HEX
      </button>
    </div>
  );
}
