import { createRoot } from "react-dom/client";
import "./styles/base.css";
import "./styles/theme.css";
import { App } from "./App";
import { viewForHash } from "./routing";

// The fragment is read once: a window shows one view for its whole life.
const root = document.getElementById("root");
if (root) createRoot(root).render(<App view={viewForHash(window.location.hash)} />);
