// Re-sends mouse presses as pointer events where the host delivers mouse
// events without pointer events, so pointer-based views still work.
const SHIM_GAP_MS = 60;
const BUTTONS = [1, 4, 2, 8, 16];

declare global {
  interface Window {
    __VYXPointerShim?: { handed: number };
  }
}

export function installPointerShim(): void {
  if (window.__VYXPointerShim) return;
  const marker = { handed: 0 };
  window.__VYXPointerShim = marker;
  let lastDown = -Infinity;
  let pending = false;
  const make = (type: string, e: MouseEvent, buttons: number, pressure: number) =>
    new PointerEvent(type, {
      pointerId: 1,
      pointerType: "mouse",
      isPrimary: true,
      width: 1,
      height: 1,
      pressure,
      clientX: e.clientX,
      clientY: e.clientY,
      screenX: e.screenX,
      screenY: e.screenY,
      ctrlKey: e.ctrlKey,
      shiftKey: e.shiftKey,
      altKey: e.altKey,
      metaKey: e.metaKey,
      button: e.button,
      buttons,
      detail: e.detail,
      bubbles: true,
      cancelable: true,
      composed: true,
    });
  window.addEventListener("pointerdown", (e) => e.isTrusted && (lastDown = performance.now()), true);
  window.addEventListener("pointerup", (e) => e.isTrusted && (pending = false), true);
  window.addEventListener("blur", () => (pending = false), true);
  window.addEventListener(
    "mousedown",
    (e) => {
      if (!e.isTrusted || performance.now() - lastDown <= SHIM_GAP_MS) return;
      const el = e.target as Element | null;
      if (!el || !el.isConnected) return;
      el.dispatchEvent(make("pointerdown", e, BUTTONS[e.button] ?? 1, 0.5));
      marker.handed++;
      pending = true;
    },
    true,
  );
  window.addEventListener(
    "mouseup",
    (e) => {
      if (!e.isTrusted || !pending) return;
      pending = false;
      const el = document.elementFromPoint(e.clientX, e.clientY) ?? (e.target as Element | null) ?? document.body;
      el.dispatchEvent(make("pointerup", e, 0, 0));
    },
    true,
  );
}
