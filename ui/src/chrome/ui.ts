// The UI scale at run time: one computation at a time, applied to the
// window's web view zoom when there is a window, else as the CSS zoom of the
// document's root element.
import { host } from "../bridge";
import { getApp, setApp } from "../store";
import { readKey, writeKey } from "./storage";
import { dprHasZoom as carriesZoom, readUser, stepUser, zoomFor } from "./scale";

const KEY_USER = "tavrik.uiUser";
const KEY_AUTO = "tavrik.uiAuto";
const KEY_ZOOM = "tavrik.uiZ";
const MIN_CHANGE = 0.004;
const DPR_SETTLE_MS = 120;
const RESIZE_QUIET_MS = 40;

const ui = { user: 1, auto: true, zoom: 1, zoom0: 1, dpr0: 1, dprHasZoom: true, viaHost: false };
let running = false;
let first = true;
let again = false;

async function windowSize(): Promise<{ w: number; h: number }> {
  const r = await host.windowSize().catch(() => null);
  if (r && r.w > 0 && r.h > 0) {
    ui.viaHost = true;
    return { w: r.w, h: r.h };
  }
  // The CSS zoom leaves the viewport's size as it is, so it is the window's.
  ui.viaHost = false;
  return { w: window.innerWidth, h: window.innerHeight };
}

async function applyZoom(zoom: number): Promise<void> {
  if (ui.viaHost && (await host.setZoom(zoom).catch(() => null))) {
    document.documentElement.style.removeProperty("zoom");
    return;
  }
  document.documentElement.style.setProperty("zoom", String(zoom));
}

export async function applyUiScale(): Promise<void> {
  if (running) {
    again = true;
    return;
  }
  running = true;
  try {
    const { w, h } = await windowSize();
    const zoom = zoomFor(ui.auto, w, h, ui.user);
    if (Math.abs(zoom - ui.zoom) >= MIN_CHANGE || first) {
      first = false;
      await applyZoom(zoom);
      ui.zoom = zoom;
      writeKey(KEY_ZOOM, String(zoom), "session");
      if (Math.abs(zoom - ui.zoom0) > 0.05)
        setTimeout(() => {
          ui.dprHasZoom = carriesZoom(window.devicePixelRatio, ui.dpr0, ui.zoom, ui.zoom0);
        }, DPR_SETTLE_MS);
    }
    const cur = getApp().ui;
    if (cur.scale !== ui.zoom || cur.user !== ui.user || cur.auto !== ui.auto || cur.w === undefined)
      setApp({ ui: { scale: ui.zoom, user: ui.user, auto: ui.auto, w: Math.round(w), h: Math.round(h) } });
  } catch (e) {
    console.error("ui scale", e);
  } finally {
    running = false;
    if (again) {
      again = false;
      void applyUiScale();
    }
  }
}

export function stepUiScale(step: number): void {
  ui.user = stepUser(ui.user, step);
  writeKey(KEY_USER, String(ui.user));
  void applyUiScale();
}

export function setUiAuto(on: boolean): void {
  ui.auto = on;
  writeKey(KEY_AUTO, on ? "1" : "0");
  void applyUiScale();
}

export const canvasPixelRatio = () => (ui.dprHasZoom ? window.devicePixelRatio : window.devicePixelRatio * ui.zoom);

declare global {
  interface Window {
    __TAVRIK_UI__?: {
      setAuto(on: boolean): void;
      reset(): void;
      get(): { scale: number; user: number; auto: boolean; dprHasZoom: boolean };
    };
  }
}

let resizeTimer: ReturnType<typeof setTimeout> | null = null;

export function startUiScale(): () => void {
  ui.user = readUser(readKey(KEY_USER));
  ui.auto = readKey(KEY_AUTO) !== "0";
  const z = Number(readKey(KEY_ZOOM, "session"));
  ui.zoom = Number.isFinite(z) && z > 0 ? z : 1;
  ui.zoom0 = ui.zoom;
  ui.dpr0 = window.devicePixelRatio || 1;
  const onResize = () => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => void applyUiScale(), RESIZE_QUIET_MS);
  };
  window.addEventListener("resize", onResize);
  window.__TAVRIK_UI__ = {
    setAuto: (on) => {
      ui.auto = on;
      void applyUiScale();
    },
    reset: () => {
      ui.user = 1;
      ui.auto = true;
      writeKey(KEY_USER, "1");
      writeKey(KEY_AUTO, "1");
      void applyUiScale();
    },
    get: () => ({ scale: ui.zoom, user: ui.user, auto: ui.auto, dprHasZoom: ui.dprHasZoom }),
  };
  void applyUiScale();
  return () => window.removeEventListener("resize", onResize);
}
