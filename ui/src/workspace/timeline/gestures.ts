// The timeline's gestures on its canvas: resize a lane, the overview, scrub,
// pan, and on a pad lane choose, box-select, toggle and drag presses.
import { setLaneHeight } from "../../chrome/lanes";
import { hooks } from "../../shell/hooks";
import { getApp, setApp } from "../../store";
import type { SelPress } from "../../types";
import { setSel, setView } from "../glue";
import { previewSeek } from "../listen/player";
import { snapToSixteenth } from "../edit/grid";
import { isSelected, nearestPress } from "../edit/selection";
import * as A from "../edit/actions";
import type { Overlay } from "./draw";
import { gripAt, laneIndexAtY, zoneAt, type PadLane, type TimelineLayout } from "./layout";
import { NAME_W, clampView, overviewTime, timeToX, wheeled, xToTime } from "./view";
import { pressAtPoint } from "./lanes";

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

type Gesture =
  | { kind: "resize"; lane: PadLane; h0: number; k: number; y0: number; padId: string }
  | { kind: "overview" }
  | { kind: "scrub" }
  | { kind: "pan"; x0: number; start0: number; moved: boolean }
  | {
      kind: "press";
      lane: PadLane;
      x0: number;
      y0: number;
      t0: number;
      under: { t: number } | null;
      mode: "new" | "add" | "sub";
      mod: boolean;
      shift: boolean;
      moved: boolean;
      items?: SelPress[];
    };

// What the drawing loop and the gestures share: the canvas, its size in px,
// the layout last drawn, the gesture under way and the overlay it shows.
export interface Surface {
  canvas: HTMLCanvasElement;
  size: { w: number; h: number };
  L: TimelineLayout | null;
  gesture: Gesture | null;
  ov: Overlay;
}

// A surface on the canvas before its first measure: nothing laid out, no gesture, an empty overlay.
export const newSurface = (canvas: HTMLCanvasElement): Surface => ({
  canvas,
  size: { w: 10, h: 10 },
  L: null,
  gesture: null,
  ov: { hoverX: null, grip: null, sel: [], box: null, drag: null, pointer: null },
});

// Listens on the surface's canvas; returns the function that stops listening.
export function attachGestures(sf: Surface): () => void {
  const local = (e: MouseEvent) => {
    const r = sf.canvas.getBoundingClientRect();
    const sx = r.width ? sf.size.w / r.width : 1;
    const sy = r.height ? sf.size.h / r.height : 1;
    return { x: (e.clientX - r.left) * sx, y: (e.clientY - r.top) * sy };
  };
  const songNow = () => getApp().song;

  const down = (e: PointerEvent) => {
    const s = songNow();
    if (!s?.analysis || !sf.L) return;
    const { x, y } = local(e);
    const st = getApp();
    const t = xToTime(x, st.view, sf.size.w);
    const z = zoneAt(sf.L, y);
    const mod = e.metaKey || e.ctrlKey;
    const secondary = e.button === 2 || (isMac && e.button === 0 && e.ctrlKey);
    if (secondary) {
      if (z.zone === "pad" && z.lane && x >= NAME_W) hooks.secondaryPress(z.lane.pi, t);
      return;
    }
    if (e.button !== 0) return;
    sf.canvas.setPointerCapture(e.pointerId);
    const grip = gripAt(sf.L, x, y);
    if (grip) {
      const pad = s.doc.pads[grip.pi];
      sf.gesture = {
        kind: "resize",
        lane: grip,
        h0: grip.h,
        k: grip.wanted ? grip.h / grip.wanted : 1,
        y0: y,
        padId: pad.id,
      };
      sf.ov.grip = grip.pi;
      return;
    }
    if (z.zone === "overview") {
      sf.gesture = { kind: "overview" };
      centreOn(x);
      return;
    }
    if (z.zone === "pad" && z.lane && x < NAME_W) {
      setApp({ pad: z.lane.pi });
      return;
    }
    if (z.zone === "pad" && z.lane) {
      // Only a drag that starts on a drawn press moves it; one in the lane's empty space selects.
      const toX = (pt: number) => timeToX(pt, st.view, sf.size.w);
      const under =
        !e.shiftKey && !mod ? pressAtPoint(s.presses?.[z.lane.pi] ?? [], x, y, z.lane.y, z.lane.h, toX) : null;
      sf.gesture = {
        kind: "press",
        lane: z.lane,
        x0: x,
        y0: y,
        t0: t,
        under,
        mode: e.altKey ? "sub" : e.shiftKey || mod ? "add" : "new",
        mod,
        shift: e.shiftKey,
        moved: false,
      };
      return;
    }
    if (z.zone === "ruler" && x >= NAME_W) {
      sf.gesture = { kind: "scrub" };
      previewSeek(Math.min(Math.max(t, 0), s.analysis.duration));
      return;
    }
    sf.gesture = { kind: "pan", x0: x, start0: st.view.start, moved: false };
  };

  const centreOn = (x: number) => {
    const st = getApp();
    const d = songNow()?.analysis?.duration ?? 0;
    const at = overviewTime(x, d, sf.size.w);
    setApp({ view: { ...clampView(at - st.view.span / 2, st.view.span, d), follow: false } });
  };

  const move = (e: PointerEvent) => {
    const s = songNow();
    if (!sf.L || !s?.analysis) return;
    const { x, y } = local(e);
    const st = getApp();
    sf.ov.pointer = { x, y };
    sf.ov.hoverX = x >= NAME_W && y >= 30 ? x : null;
    if (!sf.gesture) {
      const grip = gripAt(sf.L, x, y);
      sf.ov.grip = grip ? grip.pi : null;
      sf.canvas.style.cursor = grip ? "row-resize" : "crosshair";
      return;
    }
    const g = sf.gesture;
    if (g.kind === "resize") {
      setLaneHeight(st.hash!, g.padId, (g.h0 + (y - g.y0)) / g.k);
    } else if (g.kind === "overview") centreOn(x);
    else if (g.kind === "scrub")
      previewSeek(Math.min(Math.max(xToTime(x, st.view, sf.size.w), 0), s.analysis.duration));
    else if (g.kind === "pan") {
      if (!g.moved && Math.abs(x - g.x0) > 3) g.moved = true;
      if (g.moved) setView({ start: g.start0 - ((x - g.x0) / (sf.size.w - NAME_W)) * st.view.span, follow: false });
    } else if (g.kind === "press") {
      if (!g.moved && (Math.abs(x - g.x0) > 3 || Math.abs(y - g.y0) > 3)) {
        g.moved = true;
        if (g.under)
          g.items = isSelected(st.sel, { pi: g.lane.pi, t: g.under.t })
            ? [...st.sel]
            : [{ pi: g.lane.pi, t: g.under.t }];
      }
      if (!g.moved) return;
      const t = xToTime(x, st.view, sf.size.w);
      if (g.under && g.items) {
        let lead = g.under.t + (t - g.t0);
        const snapped = !e.altKey;
        if (snapped) lead = snapToSixteenth(s.analysis, lead);
        sf.ov.drag = { items: g.items, offset: lead - g.under.t, snapped, lead: { pi: g.lane.pi, t: g.under.t } };
      } else sf.ov.box = { x0: g.x0, y0: g.y0, x1: x, y1: y, mode: g.mode };
    }
  };

  const up = (e: PointerEvent) => {
    const g = sf.gesture;
    sf.gesture = null;
    const s = songNow();
    if (!g || !sf.L || !s?.analysis) return;
    const { x } = local(e);
    const st = getApp();
    if (g.kind === "resize") sf.ov.grip = null;
    else if (g.kind === "pan" && !g.moved) {
      previewSeek(Math.min(Math.max(xToTime(x, st.view, sf.size.w), 0), s.analysis.duration));
      setSel([]);
    } else if (g.kind === "press") {
      if (sf.ov.drag) {
        const d = sf.ov.drag;
        sf.ov.drag = null;
        if (Math.abs(d.offset) >= 0.0005) A.movePresses(d.items, d.offset);
      } else if (sf.ov.box) {
        const b = sf.ov.box;
        sf.ov.box = null;
        const first = laneIndexAtY(sf.L, Math.min(b.y0, b.y1));
        const last = laneIndexAtY(sf.L, Math.max(b.y0, b.y1));
        const ta = xToTime(Math.min(b.x0, b.x1), st.view, sf.size.w);
        const tb = xToTime(Math.max(b.x0, b.x1), st.view, sf.size.w);
        A.selectRange(first, last, ta, tb, b.mode);
      } else if (!g.moved) {
        setApp({ pad: g.lane.pi });
        if (g.shift || g.mod) {
          const p = nearestPress(s.presses ?? [], g.lane.pi, g.t0, st.view.span);
          if (p) A.togglePress(g.lane.pi, p.t);
        } else if (g.under) setSel([{ pi: g.lane.pi, t: g.under.t }]);
        else {
          setSel([]);
          previewSeek(Math.min(Math.max(g.t0, 0), s.analysis.duration));
        }
      }
    }
  };

  const cancel = () => {
    sf.gesture = null;
    sf.ov.drag = null;
    sf.ov.box = null;
    sf.ov.grip = null;
  };

  const leave = () => {
    sf.ov.hoverX = null;
    if (!sf.gesture) sf.ov.grip = null;
  };

  const dbl = (e: MouseEvent) => {
    const s = songNow();
    if (!sf.L || !s?.analysis) return;
    const { x, y } = local(e);
    const st = getApp();
    const grip = gripAt(sf.L, x, y);
    if (grip) {
      if (st.hash) setLaneHeight(st.hash, s.doc.pads[grip.pi].id, null);
      return;
    }
    const z = zoneAt(sf.L, y);
    const mode = e.shiftKey ? "add" : "new";
    if (z.zone === "pad" && z.lane && x < NAME_W) {
      setApp({ pad: z.lane.pi });
      A.selectPadPresses(z.lane.pi, mode);
    } else if (x >= NAME_W && y >= 50 && y < 66) A.selectSectionPresses(st.pad, xToTime(x, st.view, sf.size.w), mode);
  };

  const wheel = (e: WheelEvent) => {
    e.preventDefault();
    const s = songNow();
    if (!s?.analysis) return;
    const st = getApp();
    const { x } = local(e);
    const r = wheeled(st.view, e.deltaX, e.deltaY, e.shiftKey, xToTime(x, st.view, sf.size.w), s.analysis.duration);
    setApp({ view: { ...st.view, ...r } });
  };

  const menu = (e: Event) => e.preventDefault();
  const on: [string, (e: never) => void, AddEventListenerOptions?][] = [
    ["pointerdown", down],
    ["pointermove", move],
    ["pointerup", up],
    ["pointercancel", cancel],
    ["pointerleave", leave],
    ["dblclick", dbl],
    ["wheel", wheel, { passive: false }],
    ["contextmenu", menu],
  ];
  for (const [name, f, opts] of on) sf.canvas.addEventListener(name, f as EventListener, opts);
  return () => {
    for (const [name, f] of on) sf.canvas.removeEventListener(name, f as EventListener);
  };
}
