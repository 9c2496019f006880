import { useCallback, useEffect, useState } from "react";
import { invoke } from "../bridge";
import { rejectionText } from "../hooks/useScannerSession";
import { identityRows, type IdentityInfo } from "../lib/discovery";
import { useMountedRef } from "../lib/useMountedRef";
import { DeviceText } from "./DeviceText";
import { MODAL_SIZES, Modal, ModalHeader } from "./Modal";
import { MONO } from "./styles";

export function IdentityDialog({ onClose }: { onClose: () => void }) {
  const [identity, setIdentity] = useState<IdentityInfo | null>(null);
  const [error, setError] = useState("");
  const open = useMountedRef();

  const read = useCallback(async () => {
    try {
      const answer = await invoke<IdentityInfo>("get_device_identity");
      if (open.current) setIdentity(answer);
    } catch (e) {
      if (open.current) setError(rejectionText(e));
    }
  }, []);

  useEffect(() => {
    void read();
  }, [read]);

  let body;
  if (identity) {
    body = (
      <div data-testid="identity-rows" style={{ fontSize: 12 }}>
        {identityRows(identity).map(({ label, value }) => (
          <div
            key={label}
            data-testid="identity-row"
            style={{ display: "flex", justifyContent: "space-between", gap: 12, padding: "6px 0", borderBottom: "1px solid var(--border)" }}
          >
            <span style={{ color: "var(--text-muted)", flexShrink: 0 }}>{label}</span>
            {/* The device's own texts: hidden and direction characters spelled out, as in the discovery list. */}
            <DeviceText text={value} style={{ color: "var(--text)", fontFamily: MONO }} />
          </div>
        ))}
      </div>
    );
  } else if (error) {
    body = (
      <div>
        <p data-testid="identity-error" style={{ fontSize: 12, lineHeight: 1.6, color: "var(--danger)" }}>
          {error}
        </p>
        <button
          type="button"
          data-testid="identity-retry"
          onClick={() => {
            setError("");
            void read();
          }}
          style={{ marginTop: 8, padding: "3px 10px", borderRadius: 6, border: "1px solid var(--border)", color: "var(--text-muted)", fontSize: 11 }}
        >
          Retry
        </button>
      </div>
    );
  } else {
    body = (
      <p data-testid="identity-waiting" style={{ fontSize: 12, color: "var(--text-muted)" }}>
        Reading Identity object (0x01)…
      </p>
    );
  }

  return (
    <Modal onClose={onClose} size={MODAL_SIZES.IdentityDialog} label="Device Identity" testId="identity-dialog">
      <ModalHeader title="Device Identity" onClose={onClose} />
      <div style={{ marginTop: 12 }}>{body}</div>
      <p style={{ marginTop: 12, fontSize: 10, color: "var(--text-dim)" }}>
        Read via GetAttributeSingle on Identity object (class 0x01, instance 1).
      </p>
    </Modal>
  );
}
