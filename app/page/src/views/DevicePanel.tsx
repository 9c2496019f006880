import { SlidersHorizontal } from "lucide-react";
import { PlaceholderView } from "./PlaceholderView";

export function DevicePanel() {
  return <PlaceholderView view="device-panel" title="Device Control Panel" icon={SlidersHorizontal} />;
}
