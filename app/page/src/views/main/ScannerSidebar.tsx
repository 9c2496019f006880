import { memo, useId, useMemo, useRef, type KeyboardEvent } from "react";
import { ConnectionForm, type FieldDescription, type FieldValues } from "../../components/ConnectionForm";
import { NumberField } from "../../components/NumberField";
import { MONO, fieldInput, fieldLabel, toolButton } from "../../components/styles";
import { listNameRuns } from "../../lib/nameCut";
import type { CipTag } from "../../lib/types";
import { DeviceText } from "../../components/DeviceText";
import { useRowWalk } from "../../components/useRowWalk";
import { useVirtualRows } from "../../components/useVirtualRows";
import { SectionTitle } from "./parts";
import { browseStateText, tagTypeText } from "./scannerRows";
import type { BrowseState } from "./useScannerMode";

export const MIN_POLL_RATE_MS = 50;

export type ToolDialog = "discover" | "eds" | "identity" | "cipObject" | "packets" | "io";

interface ScannerSidebarProps {
  // The connection fields as last edited; the form starts from them.
  fields: readonly FieldDescription[];
  onFieldsChange: (values: FieldValues) => void;
  // A new key starts the form again from `fields` (a device picked elsewhere).
  formKey?: number;
  connected: boolean;
  loading: boolean;
  // "Connection lost: …" while the last session is one the device ended.
  lost?: string | null;
  tags: readonly CipTag[];
  browse: BrowseState;
  pollRate: number;
  edsLoaded: boolean;
  onConnect: (values: FieldValues) => void;
  onDisconnect: () => void;
  onCancel: () => void;
  onPollRate: (rate: number) => void;
  onBrowse: () => void;
  onTool: (tool: ToolDialog) => void;
  // A tag entry clicked or entered: select and show its row.
  onShowTag: (name: string) => void;
}

const CONNECTED_TOOLS: ReadonlyArray<{ tool: ToolDialog; label: string }> = [
  { tool: "identity", label: "Identity" },
  { tool: "cipObject", label: "CIP Object" },
  { tool: "packets", label: "Packets" },
  { tool: "io", label: "IO" },
];

export const ScannerSidebar = memo(function ScannerSidebar(props: ScannerSidebarProps) {
  const { connected, loading, tags, pollRate, edsLoaded, onTool } = props;
  const pollId = useId();
  const edsStyle = edsLoaded
    ? { ...toolButton, border: "1px solid var(--accent)", background: "var(--accent)", color: "var(--on-accent)" }
    : toolButton;
  return (
    <>
      <section>
        <SectionTitle>Connection</SectionTitle>
        <ConnectionForm
          key={props.formKey}
          fields={props.fields}
          onChange={props.onFieldsChange}
          connected={connected}
          loading={loading}
          lost={props.lost}
          onSubmit={props.onConnect}
          onDisconnect={props.onDisconnect}
          onCancel={props.onCancel}
        />
      </section>
      <section>
        <span style={fieldLabel}>Tools</span>
        <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 6 }}>
          <button type="button" data-testid="tool-discover" onClick={() => onTool("discover")} style={toolButton}>
            Discover
          </button>
          <button type="button" data-testid="tool-eds" onClick={() => onTool("eds")} style={edsStyle}>
            {edsLoaded ? "EDS ✓" : "EDS"}
          </button>
          {connected &&
            CONNECTED_TOOLS.map(({ tool, label }) => (
              <button key={tool} type="button" data-testid={`tool-${tool}`} onClick={() => onTool(tool)} style={toolButton}>
                {label}
              </button>
            ))}
        </div>
      </section>
      {connected && (
        <section>
          <label htmlFor={pollId} style={fieldLabel}>
            Poll Rate (ms)
          </label>
          <NumberField
            id={pollId}
            testId="poll-rate"
            value={pollRate}
            min={MIN_POLL_RATE_MS}
            step={50}
            onChange={props.onPollRate}
            applyWhenDone
            style={{ ...fieldInput, fontFamily: MONO }}
          />
        </section>
      )}
      <section data-testid="tag-list">
        <SectionTitle
          action={
            connected ? (
              <button
                type="button"
                data-testid="browse-button"
                onClick={props.onBrowse}
                style={{
                  fontSize: 10,
                  fontWeight: 600,
                  textTransform: "uppercase",
                  padding: "2px 8px",
                  borderRadius: 4,
                  border: "1px solid var(--border)",
                  color: "var(--text-dim)",
                  letterSpacing: "0.05em",
                }}
              >
                Browse
              </button>
            ) : undefined
          }
        >
          <span data-testid="tag-list-title">{`${connected && tags.length === 0 ? "Symbols" : "Tags"} (${tags.length})`}</span>
        </SectionTitle>
        {tags.length === 0 ? (
          <p data-testid="tag-list-empty" style={{ fontSize: 11, color: "var(--text-muted)" }}>
            {connected ? browseStateText(props.browse) : "Connect to a PLC to browse tags."}
          </p>
        ) : (
          <TagList tags={tags} onShow={props.onShowTag} />
        )}
      </section>
    </>
  );
});

// One line per tag, drawn only while in view of the sidebar's scroll. The list
// is one Tab stop; the arrow keys, Home and End move between its entries.
function TagList({ tags, onShow }: { tags: readonly CipTag[]; onShow: (name: string) => void }) {
  const list = useRef<HTMLUListElement>(null);
  const shown = useVirtualRows(list, tags.length, 22);
  // Each name cut against the entries above and below it.
  const runs = useMemo(() => listNameRuns(tags.map((t) => t.name)), [tags]);
  const walk = useRowWalk(list, tags.length, shown);
  const onKeyDown = (e: KeyboardEvent<HTMLLIElement>, index: number) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onShow(tags[index].name);
    }
  };
  return (
    <ul
      ref={list}
      data-testid="tag-list-items"
      onKeyDown={walk.onKeyDown}
      onFocus={walk.onFocus}
      style={{ listStyle: "none", display: "flex", flexDirection: "column" }}
    >
      {shown.before > 0 && <li aria-hidden style={{ height: shown.before, flexShrink: 0 }} />}
      {tags.slice(shown.start, shown.end).map((tag, offset) => {
        const index = shown.start + offset;
        return (
          <li
            key={index}
            data-row
            data-index={index}
            data-testid="tag-list-item"
            tabIndex={walk.isTabStop(index) ? 0 : -1}
            title={`Show ${tag.name} in the table`}
            onClick={() => onShow(tag.name)}
            onKeyDown={(e) => onKeyDown(e, index)}
            className="tag-list-item"
            style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 6, padding: "2px 4px", flexShrink: 0, cursor: "pointer", borderRadius: 4 }}
          >
            <DeviceText text={tag.name} cut="middle" runs={runs[index]} style={{ fontSize: 12, fontFamily: MONO }} />
            <span
              style={{
                fontSize: 10,
                color: "var(--text-muted)",
                background: "var(--hover-overlay)",
                borderRadius: 3,
                padding: "1px 5px",
                flexShrink: 0,
              }}
            >
              {tagTypeText(tag)}
            </span>
          </li>
        );
      })}
      {shown.after > 0 && <li aria-hidden style={{ height: shown.after, flexShrink: 0 }} />}
    </ul>
  );
}
