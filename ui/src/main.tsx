import { createRoot } from "react-dom/client";
import "./styles/fonts.css";
import "./styles/page.css";
import { installPointerShim } from "./chrome/pointerShim";
import { App } from "./views/App";
import { ErrorBoundary } from "./views/ErrorBoundary";

installPointerShim();
createRoot(document.getElementById("root")!).render(
  <ErrorBoundary>
    <App />
  </ErrorBoundary>,
);
