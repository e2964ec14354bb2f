import { createRoot } from "react-dom/client";
import "./styles/fonts.css";
import "./styles/page.css";
import { installPointerShim } from "./chrome/pointerShim";
import { App } from "./views/App";
import { installHooks } from "./views/install";
import { ErrorBoundary } from "./chrome/ErrorBoundary";
import { langStore } from "./texts";

installPointerShim();
installHooks();
// The document says the page's language, to the browser's fonts and spelling and to screen readers.
langStore.subscribe(({ lang }) => (document.documentElement.lang = lang));
createRoot(document.getElementById("root")!).render(
  <ErrorBoundary view="page">
    <App />
  </ErrorBoundary>,
);
