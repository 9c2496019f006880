// The sidebar's content: the mode switch over the scanner's or the adapter's side.
import { invoke } from "../../bridge";
import type { Adapter } from "../../hooks/useAdapter";
import { AdapterSidebar } from "./AdapterSidebar";
import { SegmentedControl } from "./parts";
import { ScannerSidebar, type ToolDialog } from "./ScannerSidebar";
import type { ScannerMode } from "./useScannerMode";

export type Mode = "scanner" | "adapter";

interface ModeSidebarProps {
  mode: Mode;
  onMode: (mode: Mode) => void;
  scanner: ScannerMode;
  adapter: Adapter;
  edsLoaded: boolean;
  onTool: (tool: ToolDialog) => void;
  onShowTag: (name: string) => void;
}

const openPanel = () => void invoke("open_device_panel").catch(() => {});

export function ModeSidebar({ mode, onMode, scanner, adapter, edsLoaded, onTool, onShowTag }: ModeSidebarProps) {
  return (
    <>
      <SegmentedControl
        options={[
          { value: "scanner", label: "Scanner" },
          { value: "adapter", label: adapter.running ? "Adapter ●" : "Adapter" },
        ]}
        value={mode}
        onChange={onMode}
      />
      {mode === "scanner" ? (
        <ScannerSidebar
          fields={scanner.connectionFields}
          onFieldsChange={scanner.keepConnectionValues}
          formKey={scanner.formKey}
          connected={scanner.session.connected}
          loading={scanner.session.loading}
          lost={scanner.session.lost}
          tags={scanner.tags}
          browse={scanner.browse}
          pollRate={scanner.pollRate}
          edsLoaded={edsLoaded}
          onConnect={scanner.submitConnect}
          onDisconnect={scanner.disconnect}
          onCancel={scanner.cancelConnect}
          onPollRate={scanner.changePollRate}
          onBrowse={scanner.browseNow}
          onTool={onTool}
          onShowTag={onShowTag}
        />
      ) : (
        <AdapterSidebar adapter={adapter} onOpenPanel={openPanel} />
      )}
    </>
  );
}
