// The sidebar of adapter mode: port, refresh period, template, start and stop.
import { useId, useRef, type ComponentProps } from "react";
import { busyButton, useFocusHandover } from "../../components/focusHandover";
import { NumberField } from "../../components/NumberField";
import { MONO, fieldInput, fieldLabel, fieldSelect, primaryButton } from "../../components/styles";
import { SIM_TEMPLATES, TEMPLATE_KEYS, type TemplateKey } from "../../lib/simTemplates";
import { MIN_REFRESH_MS, type Adapter } from "../../hooks/useAdapter";
import { SectionTitle } from "./parts";

const outlineButton = (color: string) => ({
  ...primaryButton,
  border: `1px solid ${color}`,
  background: "transparent",
  color,
});

function LabelledNumber({ label, ...field }: { label: string } & Omit<ComponentProps<typeof NumberField>, "id" | "style">) {
  const id = useId();
  return (
    <div>
      <label htmlFor={id} style={fieldLabel}>
        {label}
      </label>
      <NumberField id={id} {...field} style={{ ...fieldInput, fontFamily: MONO }} />
    </div>
  );
}

export function AdapterSidebar({ adapter, onOpenPanel }: { adapter: Adapter; onOpenPanel: () => void }) {
  const templateId = useId();
  const { running, starting, template } = adapter;
  const chosen = template ? SIM_TEMPLATES[template] : null;
  // Start gives way to Stop and back: the focus goes with them.
  const controls = useRef<HTMLElement>(null);
  useFocusHandover(controls);
  return (
    <>
      <section>
        <SectionTitle>Simulator</SectionTitle>
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <LabelledNumber label="TCP Port" testId="sim-port" value={adapter.port} disabled={running} onChange={adapter.setPort} />
          <LabelledNumber label="Refresh (ms)" testId="sim-refresh" value={adapter.refresh} min={MIN_REFRESH_MS} step={100} onChange={adapter.setRefresh} applyWhenDone />
        </div>
      </section>
      <section>
        <SectionTitle>Template</SectionTitle>
        <select
          aria-label="Template"
          id={templateId}
          data-testid="sim-template"
          disabled={running}
          value={template ?? ""}
          onChange={(e) => adapter.setTemplate(e.target.value === "" ? null : (e.target.value as TemplateKey))}
          style={{ ...fieldSelect, fontFamily: MONO }}
        >
          <option value="">Default tags</option>
          {TEMPLATE_KEYS.map((key) => (
            <option key={key} value={key}>
              {SIM_TEMPLATES[key].name}
            </option>
          ))}
        </select>
        {chosen && (
          <p data-testid="sim-template-info" style={{ fontSize: 10, color: "var(--text-muted)", marginTop: 6 }}>
            {chosen.description}
            <br />
            {`${chosen.points.length} tags`}
          </p>
        )}
      </section>
      <section ref={controls} style={{ display: "flex", flexDirection: "column", gap: 6 }}>
        {running ? (
          <>
            <button type="button" data-testid="sim-stop" onClick={() => void adapter.stop()} style={outlineButton("var(--danger)")}>
              Stop Simulator
            </button>
            <button type="button" data-testid="open-panel" onClick={onOpenPanel} style={outlineButton("var(--accent)")}>
              Open Control Panel
            </button>
          </>
        ) : (
          <button
            type="button"
            data-testid="sim-start"
            {...busyButton(starting, () => void adapter.start())}
            style={{ ...primaryButton, opacity: starting ? 0.6 : 1, cursor: starting ? "default" : "pointer" }}
          >
            Start Simulator
          </button>
        )}
      </section>
      {running && (
        <section>
          <SectionTitle>
            {/* What was started, as the log line and the device panel count it. */}
            <span data-testid="sim-tags-title">
              {`Tags (${adapter.served.tags})${adapter.served.structures > 0 ? ` · Structures (${adapter.served.structures})` : ""}`}
            </span>
          </SectionTitle>
          <p data-testid="sim-connect-hint" style={{ fontSize: 11, color: "var(--text-dim)" }}>
            {`External clients can connect on port ${adapter.port} to read/write tags.`}
          </p>
        </section>
      )}
    </>
  );
}
