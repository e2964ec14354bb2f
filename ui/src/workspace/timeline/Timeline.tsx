// The timeline canvas: one animation loop reads the store, keeps the static
// layer cached by its key, redraws the overlay only when its signature
// changes, moves the playheads by transforms and recognises the gestures.
import { useEffect, useRef } from "react";
import { setLaneHeight, laneHeight } from "../../chrome/lanes";
import { canvasPixelRatio } from "../../chrome/ui";
import { hooks } from "../../shell/hooks";
import { timecodeSongTime } from "../../shell/songs";
import { getApp, setApp } from "../../store";
import { langStore, translate } from "../../texts";
import type { Song, SelPress } from "../../types";
import { setSel, setView } from "../glue";
import { previewPlaying, previewSeek, previewTime } from "../listen/player";
import { snapToSixteenth } from "../edit/grid";
import { isSelected, nearestPress } from "../edit/selection";
import * as A from "../edit/actions";
import { drawOverlay, drawStatic, type Overlay } from "./draw";
import { gripAt, laneIndexAtY, minTimelineHeight, timelineLayout, zoneAt, type PadLane, type TimelineLayout } from "./layout";
import { NAME_W, clampView, followed, overviewTime, overviewX, timeToX, wheeled, xToTime } from "./view";
import { pressAtPoint } from "./lanes";

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

type Gesture =
  | { kind: "resize"; lane: PadLane; h0: number; k: number; y0: number; padId: string }
  | { kind: "overview" }
  | { kind: "scrub" }
  | { kind: "pan"; x0: number; start0: number; moved: boolean }
  | { kind: "press"; lane: PadLane; x0: number; y0: number; t0: number; under: { t: number } | null; mode: "new" | "add" | "sub"; mod: boolean; shift: boolean; moved: boolean; items?: SelPress[] };

function setData(el: HTMLElement, key: string, value: string): void {
  if (el.dataset[key] !== value) el.dataset[key] = value;
}

export function Timeline() {
  const wrap = useRef<HTMLDivElement>(null);
  const cv = useRef<HTMLCanvasElement>(null);
  const red = useRef<HTMLDivElement>(null);
  const redOv = useRef<HTMLDivElement>(null);
  const blue = useRef<HTMLDivElement>(null);
  const blueOv = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const canvas = cv.current!;
    const box = wrap.current!;
    const ctx = canvas.getContext("2d")!;
    const layer = document.createElement("canvas");
    const lctx = layer.getContext("2d")!;
    let size = { w: 10, h: 10 };
    let staticKey = "";
    let staticSong: unknown = null;
    let overlaySig = "";
    let L: TimelineLayout | null = null;
    let gesture: Gesture | null = null;
    const ov: Overlay = { hoverX: null, grip: null, sel: [], box: null, drag: null, pointer: null };
    let raf = 0;

    const measure = () => {
      const r = box.getBoundingClientRect();
      const zoom = box.offsetWidth ? r.width / box.offsetWidth : 1;
      size = { w: Math.max(10, Math.floor(r.width / zoom)), h: Math.max(10, Math.floor(r.height / zoom)) };
    };
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    measure();

    const place = (el: HTMLElement | null, x: number | null, W: number) => {
      if (!el) return;
      const shown = x !== null && x >= NAME_W - 1 && x <= W;
      const tr = shown ? `translateX(${Math.round(x! * 2) / 2}px)` : "";
      if (el.style.transform !== tr) el.style.transform = tr;
      const vis = shown ? "visible" : "hidden";
      if (el.style.visibility !== vis) el.style.visibility = vis;
    };

    const frame = () => {
      raf = requestAnimationFrame(frame);
      const st = getApp();
      const song = st.song;
      const an = song?.analysis;
      if (!song || !an) return;
      const ratio = canvasPixelRatio() || 1;
      const { w: W, h: H } = size;
      const pw = Math.round(W * ratio);
      const ph = Math.round(H * ratio);
      if (canvas.width !== pw || canvas.height !== ph) {
        canvas.width = pw;
        canvas.height = ph;
        canvas.style.width = W + "px";
        canvas.style.height = H + "px";
        layer.width = pw;
        layer.height = ph;
      }
      const pads = song.doc.pads ?? [];
      const laneMap: Record<string, number> = {};
      for (const p of pads) laneMap[p.id] = laneHeight(st, p as never);
      const showLanes = st.s?.settings?.showLanes ?? [];
      L = timelineLayout(W, H, pads, showLanes, laneMap);
      const view = st.view;
      const sel = st.sel as SelPress[];
      const centre = box.closest('[data-testid="centre"]') as HTMLElement | null;
      const minH = minTimelineHeight(pads, showLanes);
      if (centre) setData(centre, "timelineMin", String(minH));
      // Where the rows above leave less, the song area scrolls rather than squeeze the lanes.
      if (box.style.minHeight !== minH + "px") box.style.minHeight = minH + "px";

      // data attributes
      setData(canvas, "pads", [L.padsTop, L.padH, NAME_W, view.start, view.span].join(","));
      setData(canvas, "lanes", L.padLanes.map((l) => `${l.pi}:${l.y}:${l.h}`).join(","));
      setData(canvas, "sel", sel.length <= 400 ? sel.map((s) => `${s.pi}:${s.t.toFixed(3)}`).join(",") : String(sel.length));
      const selSig = `${sel.length}:${Math.round(sel.reduce((a, s) => a + s.t * 1000 + s.pi * 7919, 0))}`;
      setData(canvas, "selSig", selSig);
      setData(canvas, "ghost", ov.drag ? ov.drag.offset.toFixed(4) : "");

      // times and following
      const pt = previewTime();
      const redT = pt ?? st.cursor;
      const blueT = timecodeSongTime(st, performance.now());
      const followT = pt ?? (st.clock.running ? blueT : null);
      if (followT !== null && view.follow && !gesture) {
        const next = followed(view, followT, an.duration);
        if (next !== null) setView({ start: next });
      }
      const v = getApp().view;

      // The language is in the key too, so that labels follow a switch at once.
      const key = [W, H, ratio, v.start, v.span, st.pad, showLanes.join(","), JSON.stringify(laneMap), pw, ph, langStore.getState().lang].join("|");
      const songChanged = staticSong !== song;
      if (key !== staticKey || songChanged) {
        lctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        drawStatic(lctx, L, song, v, st.pad, translate);
        staticKey = key;
        staticSong = song;
      }
      ov.sel = sel;
      const sig = [key, ov.hoverX, ov.grip, selSig, JSON.stringify(ov.box), ov.drag ? ov.drag.offset : ""].join("|");
      if (sig !== overlaySig || songChanged) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, pw, ph);
        ctx.drawImage(layer, 0, 0);
        ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
        drawOverlay(ctx, L, v, ov);
        overlaySig = sig;
      }

      // playheads
      const dur = an.duration || 1;
      const rx = timeToX(redT, v, W);
      place(red.current, rx >= NAME_W && rx <= W ? rx - 1 : null, W);
      place(redOv.current, overviewX(redT, dur, W) - 1, W);
      if (red.current) {
        setData(red.current, "t", redT.toFixed(2));
        setData(red.current, "playing", previewPlaying() ? "1" : "0");
      }
      const bx = blueT === null ? null : timeToX(blueT, v, W);
      place(blue.current, bx !== null && bx >= NAME_W && bx <= W ? bx : null, W);
      place(blueOv.current, blueT === null ? null : overviewX(blueT, dur, W), W);
    };
    raf = requestAnimationFrame(frame);

    // ---- pointer ----
    const local = (e: MouseEvent) => {
      const r = canvas.getBoundingClientRect();
      const sx = r.width ? size.w / r.width : 1;
      const sy = r.height ? size.h / r.height : 1;
      return { x: (e.clientX - r.left) * sx, y: (e.clientY - r.top) * sy };
    };
    const songNow = () => getApp().song;

    const down = (e: PointerEvent) => {
      const s = songNow();
      if (!s?.analysis || !L) return;
      const { x, y } = local(e);
      const st = getApp();
      const t = xToTime(x, st.view, size.w);
      const z = zoneAt(L, y);
      const mod = e.metaKey || e.ctrlKey;
      const secondary = e.button === 2 || (isMac && e.button === 0 && e.ctrlKey);
      if (secondary) {
        if (z.zone === "pad" && z.lane && x >= NAME_W) hooks.secondaryPress(z.lane.pi, t);
        return;
      }
      if (e.button !== 0) return;
      canvas.setPointerCapture(e.pointerId);
      const grip = gripAt(L, x, y);
      if (grip) {
        const pad = s.doc.pads[grip.pi];
        gesture = { kind: "resize", lane: grip, h0: grip.h, k: grip.wanted ? grip.h / grip.wanted : 1, y0: y, padId: pad.id };
        ov.grip = grip.pi;
        return;
      }
      if (z.zone === "overview") {
        gesture = { kind: "overview" };
        centreOn(x);
        return;
      }
      if (z.zone === "pad" && z.lane && x < NAME_W) {
        setApp({ pad: z.lane.pi });
        return;
      }
      if (z.zone === "pad" && z.lane) {
        // Only a drag that starts on a drawn press moves it; one in the lane's empty space selects.
        const toX = (pt: number) => timeToX(pt, st.view, size.w);
        const under = !e.shiftKey && !mod ? pressAtPoint(s.presses?.[z.lane.pi] ?? [], x, y, z.lane.y, z.lane.h, toX) : null;
        gesture = { kind: "press", lane: z.lane, x0: x, y0: y, t0: t, under, mode: e.altKey ? "sub" : e.shiftKey || mod ? "add" : "new", mod, shift: e.shiftKey, moved: false };
        return;
      }
      if (z.zone === "ruler" && x >= NAME_W) {
        gesture = { kind: "scrub" };
        previewSeek(Math.min(Math.max(t, 0), s.analysis.duration));
        return;
      }
      gesture = { kind: "pan", x0: x, start0: st.view.start, moved: false };
    };

    const centreOn = (x: number) => {
      const st = getApp();
      const d = songNow()?.analysis?.duration ?? 0;
      const at = overviewTime(x, d, size.w);
      setApp({ view: { ...clampView(at - st.view.span / 2, st.view.span, d), follow: false } });
    };

    const move = (e: PointerEvent) => {
      const s = songNow();
      if (!L || !s?.analysis) return;
      const { x, y } = local(e);
      const st = getApp();
      ov.pointer = { x, y };
      ov.hoverX = x >= NAME_W && y >= 30 ? x : null;
      if (!gesture) {
        const grip = gripAt(L, x, y);
        ov.grip = grip ? grip.pi : null;
        canvas.style.cursor = grip ? "row-resize" : "crosshair";
        return;
      }
      const g = gesture;
      if (g.kind === "resize") {
        setLaneHeight(st.hash!, g.padId, (g.h0 + (y - g.y0)) / g.k);
      } else if (g.kind === "overview") centreOn(x);
      else if (g.kind === "scrub") previewSeek(Math.min(Math.max(xToTime(x, st.view, size.w), 0), s.analysis.duration));
      else if (g.kind === "pan") {
        if (!g.moved && Math.abs(x - g.x0) > 3) g.moved = true;
        if (g.moved) setView({ start: g.start0 - ((x - g.x0) / (size.w - NAME_W)) * st.view.span, follow: false });
      } else if (g.kind === "press") {
        if (!g.moved && (Math.abs(x - g.x0) > 3 || Math.abs(y - g.y0) > 3)) {
          g.moved = true;
          if (g.under) g.items = isSelected(st.sel, { pi: g.lane.pi, t: g.under.t }) ? [...st.sel] : [{ pi: g.lane.pi, t: g.under.t }];
        }
        if (!g.moved) return;
        const t = xToTime(x, st.view, size.w);
        if (g.under && g.items) {
          let lead = g.under.t + (t - g.t0);
          const snapped = !e.altKey;
          if (snapped) lead = snapToSixteenth(s.analysis, lead);
          ov.drag = { items: g.items, offset: lead - g.under.t, snapped, lead: { pi: g.lane.pi, t: g.under.t } };
        } else ov.box = { x0: g.x0, y0: g.y0, x1: x, y1: y, mode: g.mode };
      }
    };

    const up = (e: PointerEvent) => {
      const g = gesture;
      gesture = null;
      const s = songNow();
      if (!g || !L || !s?.analysis) return;
      const { x } = local(e);
      const st = getApp();
      if (g.kind === "resize") ov.grip = null;
      else if (g.kind === "pan" && !g.moved) {
        previewSeek(Math.min(Math.max(xToTime(x, st.view, size.w), 0), s.analysis.duration));
        setSel([]);
      } else if (g.kind === "press") {
        if (ov.drag) {
          const d = ov.drag;
          ov.drag = null;
          if (Math.abs(d.offset) >= 0.0005) A.movePresses(d.items, d.offset);
        } else if (ov.box) {
          const b = ov.box;
          ov.box = null;
          const first = laneIndexAtY(L, Math.min(b.y0, b.y1));
          const last = laneIndexAtY(L, Math.max(b.y0, b.y1));
          const ta = xToTime(Math.min(b.x0, b.x1), st.view, size.w);
          const tb = xToTime(Math.max(b.x0, b.x1), st.view, size.w);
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
      gesture = null;
      ov.drag = null;
      ov.box = null;
      ov.grip = null;
    };

    const leave = () => {
      ov.hoverX = null;
      if (!gesture) ov.grip = null;
    };

    const dbl = (e: MouseEvent) => {
      const s = songNow();
      if (!L || !s?.analysis) return;
      const { x, y } = local(e);
      const st = getApp();
      const grip = gripAt(L, x, y);
      if (grip) {
        if (st.hash) setLaneHeight(st.hash, s.doc.pads[grip.pi].id, null);
        return;
      }
      const z = zoneAt(L, y);
      const mode = e.shiftKey ? "add" : "new";
      if (z.zone === "pad" && z.lane && x < NAME_W) {
        setApp({ pad: z.lane.pi });
        A.selectPadPresses(z.lane.pi, mode);
      } else if (x >= NAME_W && y >= 50 && y < 66) A.selectSectionPresses(st.pad, xToTime(x, st.view, size.w), mode);
    };

    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const s = songNow();
      if (!s?.analysis) return;
      const st = getApp();
      const { x } = local(e);
      const r = wheeled(st.view, e.deltaX, e.deltaY, e.shiftKey, xToTime(x, st.view, size.w), s.analysis.duration);
      setApp({ view: { ...st.view, ...r } });
    };

    const menu = (e: Event) => e.preventDefault();
    canvas.addEventListener("pointerdown", down);
    canvas.addEventListener("pointermove", move);
    canvas.addEventListener("pointerup", up);
    canvas.addEventListener("pointercancel", cancel);
    canvas.addEventListener("pointerleave", leave);
    canvas.addEventListener("dblclick", dbl);
    canvas.addEventListener("wheel", wheel, { passive: false });
    canvas.addEventListener("contextmenu", menu);
    return () => {
      cancelAnimationFrame(raf);
      ro.disconnect();
      canvas.removeEventListener("pointerdown", down);
      canvas.removeEventListener("pointermove", move);
      canvas.removeEventListener("pointerup", up);
      canvas.removeEventListener("pointercancel", cancel);
      canvas.removeEventListener("pointerleave", leave);
      canvas.removeEventListener("dblclick", dbl);
      canvas.removeEventListener("wheel", wheel);
      canvas.removeEventListener("contextmenu", menu);
    };
  }, []);

  return (
    <div className="tl" data-testid="wave-area" ref={wrap}>
      <canvas data-testid="wave" ref={cv} style={{ touchAction: "none", cursor: "crosshair" }} />
      <div className="tl-ph tl-red" data-testid="playhead" ref={red} />
      <div className="tl-ph tl-red-ov" ref={redOv} />
      <div className="tl-ph tl-blue" data-testid="tc-playhead" title="Tollix" ref={blue} />
      <div className="tl-ph tl-blue-ov" ref={blueOv} />
    </div>
  );
}
