import { StrictMode } from "react";
import { DevicePanel } from "./views/DevicePanel";
import { MainWindow } from "./views/MainWindow";
import type { ViewName } from "./routing";

export function App({ view }: { view: ViewName }) {
  return <StrictMode>{view === "device-panel" ? <DevicePanel /> : <MainWindow />}</StrictMode>;
}
