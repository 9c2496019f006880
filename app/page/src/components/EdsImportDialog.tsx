import { useId, useState, type ChangeEvent } from "react";
import { parseEdsYielding, type EdsModel } from "../lib/eds";
import { removeEds, saveEds } from "../lib/edsStore";
import { MODAL_SIZES, Modal, ModalHeader } from "./Modal";
import { fieldLabel } from "./styles";

// Description files are a few hundred KiB; anything far larger is not one and
// would only stall the page while it is read whole.
export const EDS_MAX_BYTES = 4 * 1024 * 1024;

export const NO_SECTIONS_TEXT = "No [Param]/[Assembly] sections found — not a valid EDS?";

const MIB = 1024 * 1024;

// Rounded up, so that a size just over the limit never reads as the limit.
function tooLargeText(size: number): string {
  return `File too large (${(Math.ceil((size / MIB) * 10) / 10).toFixed(1)} MiB); an EDS file may be at most ${EDS_MAX_BYTES / MIB} MiB`;
}

interface EdsImportDialogProps {
  eds: EdsModel | null;
  onImport: (model: EdsModel) => void;
  onClear: () => void;
  onClose: () => void;
}

export function EdsImportDialog({ eds, onImport, onClear, onClose }: EdsImportDialogProps) {
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const pickerId = useId();

  const choose = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    // Cleared at once, so that choosing the same file again reads it again.
    e.target.value = "";
    if (!file) return;
    setError("");
    if (file.size > EDS_MAX_BYTES) {
      setError(tooLargeText(file.size));
      return;
    }
    setBusy(true);
    let text: string;
    try {
      text = await file.text();
    } catch {
      setError("Failed to read file");
      setBusy(false);
      return;
    }
    try {
      const model = await parseEdsYielding(text, file.name);
      if (model.params.length === 0 && model.assemblies.length === 0) {
        setError(NO_SECTIONS_TEXT);
      } else {
        const failure = saveEds(model);
        if (failure) setError(failure);
        else onImport(model);
      }
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const remove = () => {
    const failure = removeEds();
    if (failure) {
      setError(failure);
      return;
    }
    setError("");
    onClear();
  };

  return (
    <Modal onClose={onClose} size={MODAL_SIZES.EdsImportDialog} label="EDS Import" testId="eds-dialog">
      <ModalHeader title="EDS Import" onClose={onClose} />
      <p data-testid="eds-intro" style={{ fontSize: 11, color: "var(--text-muted)" }}>
        Import a device <code>.eds</code> file to show friendly parameter names ("Motor Speed") in the CIP tree instead of raw
        class/instance/attribute. Parses <b>[Param]</b>, <b>[Assembly]</b> and <b>[Enum]</b> sections, and the published
        layout: <b>ParamN</b> and <b>EnumN</b> entries of <b>[Params]</b>, <b>AssemN</b> entries of <b>[Assembly]</b>.
      </p>
      {eds ? (
        <div data-testid="eds-loaded" style={{ padding: 10, border: "1px solid var(--border)", borderRadius: 6, background: "var(--bg)" }}>
          <div data-testid="eds-file-name" style={{ fontSize: 12 }}>
            {eds.fileName}
          </div>
          <div data-testid="eds-counts" style={{ fontSize: 11, color: "var(--text-muted)", margin: "4px 0 8px" }}>
            {`${eds.params.length} params · ${eds.assemblies.length} assemblies · ${eds.enums.length} enums`}
          </div>
          <button
            type="button"
            data-testid="eds-remove"
            onClick={remove}
            style={{ fontSize: 11, padding: "4px 10px", borderRadius: 6, border: "1px solid var(--danger)", color: "var(--danger)" }}
          >
            Remove EDS
          </button>
        </div>
      ) : (
        <div>
          <label htmlFor={pickerId} style={fieldLabel}>
            EDS file
          </label>
          <input id={pickerId} data-testid="eds-file" type="file" accept=".eds,.txt" disabled={busy} onChange={(e) => void choose(e)} style={{ fontSize: 12 }} />
        </div>
      )}
      {error && (
        <p role="alert" data-testid="eds-error" style={{ fontSize: 11, color: "var(--danger)" }}>
          {error}
        </p>
      )}
    </Modal>
  );
}
