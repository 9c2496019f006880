// The scanner's tool dialogs, each shown while its flag is in `open`.
import { DiscoverDialog } from "../../components/DiscoverDialog";
import { IdentityDialog } from "../../components/IdentityDialog";
import { ImplicitIoDialog } from "../../components/ImplicitIoDialog";
import { PacketLogger } from "../../components/PacketLogger";
import type { AppendLog } from "../../lib/types";
import type { ToolDialog } from "./ScannerSidebar";

interface ScannerToolDialogsProps {
  open: ReadonlySet<ToolDialog | "about">;
  onClose: (dialog: ToolDialog) => void;
  // A device picked in the discovery dialog.
  onConnect: (host: string, port: number) => void;
  onLog: AppendLog;
}

export function ScannerToolDialogs({ open, onClose, onConnect, onLog }: ScannerToolDialogsProps) {
  return (
    <>
      {open.has("discover") && (
        <DiscoverDialog
          onClose={() => onClose("discover")}
          onConnect={(host, port) => {
            onClose("discover");
            onConnect(host, port);
          }}
        />
      )}
      {open.has("identity") && <IdentityDialog onClose={() => onClose("identity")} />}
      {open.has("packets") && <PacketLogger onClose={() => onClose("packets")} />}
      {open.has("io") && <ImplicitIoDialog onClose={() => onClose("io")} onLog={onLog} />}
    </>
  );
}
