import { useCallback, useEffect, useId, useRef, useState, type CSSProperties } from "react";
import { invoke, listen, type UnlistenFn } from "../bridge";
import { rejectionText } from "../hooks/useScannerSession";
import { loadDecoders } from "../lib/decoderStore";
import { decodeWithDecoder, decoderLabel } from "../lib/decoders";
import {
  DEFAULT_IO_SETTINGS,
  MIN_RPI_MS,
  forwardOpenParams,
  keepSample,
  sampleCaption,
  type ForwardOpenResult,
  type IoSample,
  type IoSettings,
} from "../lib/implicitIo";
import type { AppendLog } from "../lib/types";
import { busyButton, useFocusHandover } from "./focusHandover";
import { HexDump } from "./HexDump";
import { MODAL_SIZES, Modal, ModalHeader } from "./Modal";
import { NumberField } from "./NumberField";
import { MONO, fieldInput, fieldLabel, fieldSelect, primaryButton } from "./styles";

export const IO_IDLE_TEXT = "Configure and Start to open the IO connection.";
export const IO_WAITING_TEXT = "Waiting for cyclic T→O data…";
export const IO_STOPPED_LOG = "IO pump stopped (ForwardClose)";
export const IO_STOPPED_WITHOUT_CLOSE_LOG = "IO pump stopped (no ForwardClose sent: the connection had already ended)";
export const ioEndedLog = (reason: string) => `IO connection ended: ${reason}`;

// io_stop's answer: whether a Forward Close went out.
interface IoStopAnswer {
  forward_close_sent?: boolean;
}

// The native notice that the reader ended without io_stop, and why.
interface IoEnded {
  reason: string;
}

type Phase = "idle" | "opening" | "live" | "stopping";

const ADVANCED_FIELDS: ReadonlyArray<{ key: keyof IoSettings; label: string }> = [
  { key: "transport", label: "Transport Class/Trigger" },
  { key: "multiplier", label: "Timeout Multiplier" },
  { key: "ticks", label: "Timeout Ticks" },
  { key: "oToTParams", label: "O→T Params (hex)" },
  { key: "tToOParams", label: "T→O Params (hex)" },
];

const input: CSSProperties = { ...fieldInput, fontFamily: MONO };

interface ImplicitIoDialogProps {
  onClose: () => void;
  onLog: AppendLog;
}

export function ImplicitIoDialog({ onClose, onLog }: ImplicitIoDialogProps) {
  const [settings, setSettings] = useState<IoSettings>(DEFAULT_IO_SETTINGS);
  const [advanced, setAdvanced] = useState(false);
  const [phase, setPhaseState] = useState<Phase>("idle");
  const [samples, setSamples] = useState<IoSample[]>([]);
  const [decoders] = useState(() => loadDecoders());
  const [decoderId, setDecoderId] = useState("");
  const [error, setError] = useState("");
  const [ended, setEnded] = useState("");
  const ids = useId();

  // Read by the async handlers and the unmount cleanup, which outlive renders.
  const phaseRef = useRef<Phase>("idle");
  const mounted = useRef(true);
  const unlisten = useRef<UnlistenFn[]>([]);
  // Why the connection ended while its open was still under way, if it did.
  const endedWhileOpening = useRef<string | null>(null);
  const log = useRef(onLog);
  log.current = onLog;

  const setPhase = (next: Phase) => {
    phaseRef.current = next;
    if (mounted.current) setPhaseState(next);
  };

  const endListening = () => {
    for (const release of unlisten.current) release();
    unlisten.current = [];
  };

  const stopIo = useCallback(async () => {
    try {
      const answer = await invoke<IoStopAnswer | null>("io_stop");
      log.current("info", answer?.forward_close_sent === true ? IO_STOPPED_LOG : IO_STOPPED_WITHOUT_CLOSE_LOG);
    } catch (e) {
      log.current("error", `IO stop failed: ${rejectionText(e)}`);
    }
  }, []);

  // Closing the dialog ends the connection it opened: nothing else could.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      endListening();
      if (phaseRef.current === "live") {
        phaseRef.current = "idle";
        void stopIo();
      }
    };
  }, [stopIo]);

  // The reader ended on its own (the device closed the connection, a frame it
  // could not read, a disconnect): the data is dead from here on.
  const onEnded = (reason: string) => {
    if (!mounted.current || phaseRef.current === "idle") return;
    endListening();
    setEnded(reason);
    log.current("error", ioEndedLog(reason));
    if (phaseRef.current === "opening") endedWhileOpening.current = reason;
    else setPhase("idle");
  };

  const start = async () => {
    setError("");
    setEnded("");
    endedWhileOpening.current = null;
    setPhase("opening");
    setSamples([]);
    try {
      // Listening starts before the open, so the first samples are not lost.
      unlisten.current.push(
        await listen<IoSample>("enip://io", ({ payload }) => {
          if (mounted.current) setSamples((old) => keepSample(old, payload));
        }),
      );
      unlisten.current.push(await listen<IoEnded>("enip://io-ended", ({ payload }) => onEnded(String(payload?.reason ?? ""))));
      if (!mounted.current) {
        endListening();
        phaseRef.current = "idle";
        return;
      }
      const opened = await invoke<ForwardOpenResult>("io_open", { params: forwardOpenParams(settings) });
      log.current("info", `ForwardOpen OK — T→O conn 0x${(opened.t_to_o_connection_id >>> 0).toString(16)}`);
      if (!mounted.current) {
        // Closed while opening: the connection has no dialog left to stop it.
        phaseRef.current = "idle";
        await stopIo();
        return;
      }
      // Ended before the open had answered: never shown as live.
      setPhase(endedWhileOpening.current === null ? "live" : "idle");
    } catch (e) {
      endListening();
      const text = rejectionText(e);
      if (mounted.current) setError(text);
      log.current("error", `IO open failed: ${text}`);
      setPhase("idle");
    }
  };

  const stop = async () => {
    setPhase("stopping");
    await stopIo();
    endListening();
    setPhase("idle");
  };

  const live = phase === "live" || phase === "stopping";
  const busy = phase === "opening" || phase === "stopping";
  const locked = live || busy;
  const decoder = decoders.find((d) => d.id === decoderId);
  const latest = samples.length > 0 ? samples[samples.length - 1] : null;
  const decoded = latest && decoder ? decodeWithDecoder(latest.bytes, decoder.fields) : [];
  const set = (patch: Partial<IoSettings>) => setSettings((s) => ({ ...s, ...patch }));
  const lockedInput: CSSProperties = { ...input, opacity: locked ? 0.6 : 1 };
  // Start gives way to Stop and back; busy, each keeps the focus.
  const action = useRef<HTMLDivElement>(null);
  useFocusHandover(action);

  return (
    <Modal onClose={onClose} size={MODAL_SIZES.ImplicitIoDialog} label="Implicit IO" testId="io-dialog">
      <ModalHeader
        onClose={onClose}
        closeTestId="io-close"
        title={
          <>
            Implicit IO{" "}
            {live && (
              <span data-testid="io-live" style={{ color: "var(--success)", fontSize: 12 }}>
                ● live
              </span>
            )}
          </>
        }
      />
      <p style={{ fontSize: 11, color: "var(--text-muted)" }}>
        ForwardOpen an IO connection, then consume cyclic T→O data. Works against the built-in adapter (start it in Adapter
        mode) or a real CIP device.
      </p>
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr 1.4fr", gap: 8 }}>
        <div>
          <label htmlFor={`${ids}-rpi`} style={fieldLabel}>
            RPI (ms)
          </label>
          <NumberField
            id={`${ids}-rpi`}
            testId="io-rpi"
            value={settings.rpiMs}
            min={MIN_RPI_MS}
            disabled={locked}
            onChange={(rpiMs) => set({ rpiMs })}
            style={lockedInput}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-inst`} style={fieldLabel}>
            O→T Assembly Inst
          </label>
          <NumberField
            id={`${ids}-inst`}
            testId="io-instance"
            value={settings.instance}
            disabled={locked}
            onChange={(instance) => set({ instance })}
            style={lockedInput}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-dec`} style={fieldLabel}>
            Decoder
          </label>
          <select
            id={`${ids}-dec`}
            data-testid="io-decoder"
            value={decoder ? decoder.id : ""}
            onChange={(e) => setDecoderId(e.target.value)}
            style={{ ...fieldSelect, fontFamily: MONO }}
          >
            <option value="">None (raw)</option>
            {decoders.map((d) => (
              <option key={d.id} value={d.id}>
                {decoderLabel(d)}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div>
        <button
          type="button"
          data-testid="io-advanced"
          aria-expanded={advanced}
          onClick={() => setAdvanced((a) => !a)}
          style={{ width: "100%", textAlign: "left", fontSize: 11, color: "var(--text-muted)", padding: "4px 0" }}
        >
          {advanced ? "▾" : "▸"} Connection Manager (advanced)
        </button>
        {advanced && (
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(130px, 1fr))", gap: 8, marginTop: 4 }}>
            {ADVANCED_FIELDS.map(({ key, label }) => (
              <div key={key}>
                <label htmlFor={`${ids}-${key}`} style={fieldLabel}>
                  {label}
                </label>
                <input
                  id={`${ids}-${key}`}
                  data-testid={`io-${key}`}
                  type="text"
                  disabled={locked}
                  value={String(settings[key])}
                  onChange={(e) => set({ [key]: e.target.value })}
                  style={lockedInput}
                />
              </div>
            ))}
          </div>
        )}
      </div>
      <div ref={action} style={{ display: "contents" }}>
        {live ? (
          <button
            type="button"
            data-testid="io-stop"
            {...busyButton(busy, () => void stop())}
            style={{ ...primaryButton, background: "var(--danger)", borderColor: "var(--danger)", opacity: busy ? 0.6 : 1 }}
          >
            Stop (ForwardClose)
          </button>
        ) : (
          <button type="button" data-testid="io-start" {...busyButton(busy, () => void start())} style={{ ...primaryButton, opacity: busy ? 0.6 : 1 }}>
            {busy ? "Opening…" : "Start (ForwardOpen)"}
          </button>
        )}
      </div>
      {error && (
        <p data-testid="io-error" style={{ fontSize: 11, color: "var(--danger)" }}>
          {error}
        </p>
      )}
      {ended && (
        <p role="status" data-testid="io-ended" style={{ fontSize: 11, color: "var(--danger)" }}>
          {ended}
        </p>
      )}
      <div data-testid="io-samples" style={{ minHeight: 140, overflow: "auto", display: "flex", flexDirection: "column", gap: 8 }}>
        {latest ? (
          <>
            <div data-testid="io-caption" style={{ fontSize: 11, color: "var(--text-muted)" }}>
              {sampleCaption(latest, samples.length)}
            </div>
            {decoded.length > 0 && (
              <table data-testid="io-decoded" style={{ borderCollapse: "collapse", fontSize: 12 }}>
                <tbody>
                  {decoded.map((f) => (
                    <tr key={`${f.offset}:${f.name}`} style={{ borderBottom: "1px solid var(--border)" }}>
                      <td style={{ padding: "3px 8px", color: "var(--text)" }}>{f.name}</td>
                      <td style={{ padding: "3px 8px", color: "var(--text-muted)" }}>{f.type}</td>
                      <td style={{ padding: "3px 8px", color: "var(--accent)", fontFamily: MONO }}>{f.value}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
            <HexDump data={latest.bytes} />
          </>
        ) : (
          <p style={{ fontSize: 12, color: "var(--text-muted)", textAlign: "center", padding: 24 }}>
            {live ? IO_WAITING_TEXT : IO_IDLE_TEXT}
          </p>
        )}
      </div>
    </Modal>
  );
}
