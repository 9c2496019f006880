import { Cpu } from "lucide-react";
import { PlaceholderView } from "./PlaceholderView";

export function MainWindow() {
  return <PlaceholderView view="main" title="Tarnwick" icon={Cpu} />;
}
