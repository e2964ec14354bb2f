// The timeline's animation loop: reads the store every frame, keeps the
// static layer cached by its key, redraws the overlay only when its signature
// changes and moves the playheads by transforms.
import { laneHeight } from "../../chrome/lanes";
import { canvasPixelRatio } from "../../chrome/ui";
import { timecodeSongTime } from "../../shell/songs";
import { getApp, type AppState } from "../../store";
import { langStore, translate } from "../../texts";
import type { SelPress, Song } from "../../types";
import { setView } from "../glue";
import { previewPlaying, previewTime } from "../listen/player";
import { drawOverlay, drawStatic } from "./draw";
import type { Surface } from "./gestures";
import { leastTimelineHeight, minTimelineHeight, timelineLayout, type TimelineLayout } from "./layout";
import { NAME_W, followed, overviewX, timeToX } from "./view";

export interface Playheads {
  red: HTMLElement | null;
  redOv: HTMLElement | null;
  blue: HTMLElement | null;
  blueOv: HTMLElement | null;
}

function setData(el: HTMLElement, key: string, value: string): void {
  if (el.dataset[key] !== value) el.dataset[key] = value;
}

function place(el: HTMLElement | null, x: number | null, W: number): void {
  if (!el) return;
  const shown = x !== null && x >= NAME_W - 1 && x <= W;
  const tr = shown ? `translateX(${Math.round(x! * 2) / 2}px)` : "";
  if (el.style.transform !== tr) el.style.transform = tr;
  const vis = shown ? "visible" : "hidden";
  if (el.style.visibility !== vis) el.style.visibility = vis;
}

// What tests read off the canvas: the pad lanes, the view and the selection.
function writeData(canvas: HTMLCanvasElement, L: TimelineLayout, st: AppState, ghost: number | null): string {
  const sel = st.sel as SelPress[];
  setData(canvas, "pads", [L.padsTop, L.padH, NAME_W, st.view.start, st.view.span].join(","));
  setData(canvas, "lanes", L.padLanes.map((l) => `${l.pi}:${l.y}:${l.h}`).join(","));
  setData(
    canvas,
    "sel",
    sel.length <= 400 ? sel.map((s) => `${s.pi}:${s.t.toFixed(3)}`).join(",") : String(sel.length),
  );
  const selSig = `${sel.length}:${Math.round(sel.reduce((a, s) => a + s.t * 1000 + s.pi * 7919, 0))}`;
  setData(canvas, "selSig", selSig);
  setData(canvas, "ghost", ghost !== null ? ghost.toFixed(4) : "");
  return selSig;
}

// Places the red (preview or cursor) and blue (timecode) playheads.
function placeHeads(heads: Playheads, song: Song, redT: number, blueT: number | null, W: number): void {
  const v = getApp().view;
  const dur = song.analysis?.duration || 1;
  const rx = timeToX(redT, v, W);
  place(heads.red, rx >= NAME_W && rx <= W ? rx - 1 : null, W);
  place(heads.redOv, overviewX(redT, dur, W) - 1, W);
  if (heads.red) {
    setData(heads.red, "t", redT.toFixed(2));
    setData(heads.red, "playing", previewPlaying() ? "1" : "0");
  }
  const bx = blueT === null ? null : timeToX(blueT, v, W);
  place(heads.blue, bx !== null && bx >= NAME_W && bx <= W ? bx : null, W);
  place(heads.blueOv, blueT === null ? null : overviewX(blueT, dur, W), W);
}

// The canvas and its static layer, made once: they outlive a song's view, so a
// song chosen next draws into canvases that keep their size, where fresh ones
// would take their pixels in its first frame (13-50 ms at full width).
let kept: { canvas: HTMLCanvasElement; layer: HTMLCanvasElement } | null = null;
export function keptCanvases(): { canvas: HTMLCanvasElement; layer: HTMLCanvasElement } {
  if (!kept) {
    const canvas = document.createElement("canvas");
    canvas.dataset.testid = "wave";
    canvas.style.touchAction = "none";
    kept = { canvas, layer: document.createElement("canvas") };
  }
  kept.canvas.style.cursor = "crosshair";
  return kept;
}

// Starts measuring `box` and drawing into the surface's canvas; returns the
// function that stops both.
export function startLoop(sf: Surface, box: HTMLElement, heads: Playheads): () => void {
  const ctx = sf.canvas.getContext("2d")!;
  const { layer } = keptCanvases();
  const lctx = layer.getContext("2d")!;
  let staticKey = "";
  let staticSong: unknown = null;
  let overlaySig = "";
  let raf = 0;

  const measure = () => {
    const r = box.getBoundingClientRect();
    const zoom = box.offsetWidth ? r.width / box.offsetWidth : 1;
    sf.size = { w: Math.max(10, Math.floor(r.width / zoom)), h: Math.max(10, Math.floor(r.height / zoom)) };
  };
  const ro = new ResizeObserver(measure);
  ro.observe(box);
  measure();

  const frame = () => {
    raf = requestAnimationFrame(frame);
    const st = getApp();
    const song = st.song;
    const an = song?.analysis;
    if (!song || !an) return;
    const ratio = canvasPixelRatio() || 1;
    const { w: W, h: H } = sf.size;
    const pw = Math.round(W * ratio);
    const ph = Math.round(H * ratio);
    if (sf.canvas.width !== pw || sf.canvas.height !== ph) {
      sf.canvas.width = pw;
      sf.canvas.height = ph;
      sf.canvas.style.width = W + "px";
      sf.canvas.style.height = H + "px";
      // The layer only grows (its corner of the canvas's size is drawn and
      // copied), so a view made smaller takes no new pixels for it.
      if (layer.width < pw || layer.height < ph) {
        layer.width = Math.max(layer.width, pw);
        layer.height = Math.max(layer.height, ph);
      }
      // A song's first view whose size differs (its header wraps otherwise)
      // takes the canvases' new pixels in this frame and draws in the next:
      // both in one held a busy machine's frame for 50-80 ms.
      if (staticSong !== song) {
        for (const g of [lctx, ctx]) {
          g.setTransform(1, 0, 0, 1, 0, 0);
          g.clearRect(0, 0, pw, ph);
        }
        return;
      }
    }
    const pads = song.doc.pads ?? [];
    const laneMap: Record<string, number> = {};
    for (const p of pads) laneMap[p.id] = laneHeight(st, p as never);
    const showLanes = st.s?.settings?.showLanes ?? [];
    const L = (sf.L = timelineLayout(W, H, pads, showLanes, laneMap));
    const centre = box.closest('[data-testid="centre"]') as HTMLElement | null;
    if (centre) setData(centre, "timelineMin", String(minTimelineHeight(pads, showLanes)));
    // Where the rows above leave less than the pad lanes need, the song area
    // scrolls rather than squeeze them; the analysis lanes give way first.
    const minH = leastTimelineHeight(pads);
    if (box.style.minHeight !== minH + "px") box.style.minHeight = minH + "px";
    setData(sf.canvas, "analysisLanes", String(L.lanes.length));
    const selSig = writeData(sf.canvas, L, st, sf.ov.drag ? sf.ov.drag.offset : null);

    // times and following
    const pt = previewTime();
    const redT = pt ?? st.cursor;
    const blueT = timecodeSongTime(st, performance.now());
    const followT = pt ?? (st.clock.running ? blueT : null);
    if (followT !== null && st.view.follow && !sf.gesture) {
      const next = followed(st.view, followT, an.duration);
      if (next !== null) setView({ start: next });
    }
    const v = getApp().view;

    // The language is in the key too, so that labels follow a switch at once.
    const key = [
      W,
      H,
      ratio,
      v.start,
      v.span,
      st.pad,
      showLanes.join(","),
      JSON.stringify(laneMap),
      pw,
      ph,
      langStore.getState().lang,
    ].join("|");
    const songChanged = staticSong !== song;
    if (key !== staticKey || songChanged) {
      lctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawStatic(lctx, L, song, v, st.pad, translate);
      staticKey = key;
      staticSong = song;
    }
    sf.ov.sel = st.sel as SelPress[];
    const sig = [
      key,
      sf.ov.hoverX,
      sf.ov.grip,
      selSig,
      JSON.stringify(sf.ov.box),
      sf.ov.drag ? sf.ov.drag.offset : "",
    ].join("|");
    if (sig !== overlaySig || songChanged) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, pw, ph);
      ctx.drawImage(layer, 0, 0, pw, ph, 0, 0, pw, ph);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawOverlay(ctx, L, v, sf.ov);
      overlaySig = sig;
    }
    placeHeads(heads, song, redT, blueT, W);
  };
  raf = requestAnimationFrame(frame);
  return () => {
    cancelAnimationFrame(raf);
    ro.disconnect();
    // The next view starts blank, not with this song's picture.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, sf.canvas.width, sf.canvas.height);
  };
}
