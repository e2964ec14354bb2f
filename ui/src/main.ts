// Placeholder page until the real page lands: shows that the bridge works.
import * as bridge from "./bridge";

declare global {
  interface Window {
    tavrikBridge: typeof bridge;
  }
}

// Automation hook for tests and scripts.
window.tavrikBridge = bridge;

document.body.style.cssText = "margin:0;background:#13263a;color:#e8f1f2;font:16px sans-serif";
const root = document.getElementById("root")!;
root.style.cssText = "padding:48px";
root.innerHTML = '<h1 style="margin:0 0 12px">Tavrik</h1><p id="status">starting…</p>';
const status = document.getElementById("status")!;

bridge.listen<boolean>("ready", () => {
  status.textContent = "ready";
  status.dataset.ready = "1";
});
