// Which view a window shows, chosen once from the address fragment. The
// device-panel window is opened on "index.html#/sim"; everything else is main.
export type ViewName = "main" | "device-panel";

export const DEVICE_PANEL_HASH = "#/sim";

export function viewForHash(hash: string): ViewName {
  return hash === DEVICE_PANEL_HASH ? "device-panel" : "main";
}

// Window labels match the view names: "main" loads index.html, "device-panel"
// loads index.html#/sim.
export function currentWindowLabel(): ViewName {
  return viewForHash(window.location.hash);
}
