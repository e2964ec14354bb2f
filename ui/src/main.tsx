import { createRoot } from "react-dom/client";
import "./styles/fonts.css";
import "./styles/page.css";
import { installPointerShim } from "./chrome/pointerShim";
import { App } from "./views/App";
import { installHooks } from "./views/install";
import { ErrorBoundary } from "./views/ErrorBoundary";

installPointerShim();
installHooks();
createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <App />
  </ErrorBoundary>,
);
