// Editing operations on the selected song: each reads the store, computes
// with the pure rules and writes one undo step.
import { api } from "../../api";
import { listedInError, timecodeSongTime } from "../../shell/songs";
import { getApp, setApp } from "../../store";
import { current, editDoc, putDoc, setSel, setView, durationOf } from "../glue";
import { holdMs } from "../pads/pads";
import type { SelPress, Target } from "../../types";
import { keptInView, zoomed, clampTime } from "../timeline/view";
import { previewPlaying, previewSeek, previewTime, startPreview, stopPreview } from "../listen/player";
import * as E from "./edits";
import * as G from "./grid";
import * as S from "./selection";
import { songKeyAction, type KeyLike } from "./keys";
import type { PickerRequest } from "../../targets/apply";

let clipboard: E.Clipboard | null = null;
export const hasClipboard = () => !!clipboard;

// ---- view ----

export function setTimelineSpan(span: number): void {
  const st = getApp();
  const anchor = previewPlaying() ? (previewTime() ?? st.cursor) : st.cursor;
  setView(zoomed(st.view, span / st.view.span, anchor, durationOf()));
}

export function zoomTimeline(factor: number): void {
  if (factor === 0) setView(zoomed(getApp().view, 0, 0, durationOf()));
  else setTimelineSpan(getApp().view.span * factor);
}

export function keepInView(t: number): void {
  const next = keptInView(getApp().view, t, durationOf());
  if (next) setView(next);
}

export function seekTo(t: number): void {
  const st = getApp();
  const x = clampTime(t, durationOf());
  if (previewPlaying() && st.hash) void startPreview(st.hash, x);
  else previewSeek(x);
  keepInView(x);
}

export function currentPlayTime(): { t: number; from: "preview" | "tc" | "cursor" } {
  const p = previewTime();
  if (p !== null) return { t: p, from: "preview" };
  const st = getApp();
  if (st.clock.running) {
    const tc = timecodeSongTime(st, performance.now());
    if (tc !== null) return { t: tc, from: "tc" };
  }
  return { t: Math.max(0, st.cursor), from: "cursor" };
}

// ---- selection ----

export function select(list: SelPress[], mode: S.SelMode): number {
  const sel = S.setSelection(getApp().sel, list, mode);
  setSel(sel);
  return sel.length;
}

export function selectRange(first: number, last: number, t0: number, t1: number, mode: S.SelMode): number {
  const c = current();
  return c ? select(S.pressesInRange(c.presses, first, last, t0, t1), mode) : 0;
}

export function selectPadPresses(pi: number, mode: S.SelMode): number {
  const c = current();
  return c ? select(S.padPresses(c.presses, pi), mode) : 0;
}

export function selectSectionPresses(pi: number, t: number, mode: S.SelMode): number {
  const c = current();
  return c ? select(S.sectionPresses(c.analysis, c.presses, pi, t), mode) : 0;
}

export function togglePress(pi: number, t: number): number {
  const sel = S.togglePress(getApp().sel, { pi, t });
  setSel(sel);
  return sel.length;
}

export function selectByMenu(choice: S.MenuChoice): number {
  const c = current();
  if (!c?.analysis) return 0;
  const st = getApp();
  const sel = S.selectByMenu(choice, {
    presses: c.presses,
    sel: st.sel,
    pad: st.pad,
    view: st.view,
    cursor: st.cursor,
  });
  setSel(sel);
  return sel.length;
}

// ---- editing ----

function apply(r: E.EditResult): number {
  putDoc(r.doc);
  if (r.sel) setSel(r.sel);
  return r.count;
}

export function deletePresses(list: SelPress[]): number {
  const c = current();
  return c ? apply(E.deletePresses(c, list)) : 0;
}

export function movePresses(list: SelPress[], offset: number): number {
  const c = current();
  return c ? apply(E.movePresses(c, list, offset)) : 0;
}

export function addPressAt(pi: number, t: number, free: boolean): number | null {
  const c = current();
  if (!c) return null;
  const r = E.addPressAt(c, pi, t, free);
  apply(r);
  return r.t ?? null;
}

export function copyPresses(list: SelPress[]): number {
  const clip = E.copyPresses(list);
  if (clip) clipboard = clip;
  return clip ? list.length : 0;
}

export function cutPresses(list: SelPress[]): number {
  const n = copyPresses(list);
  if (n) deletePresses(list);
  return n;
}

// A paste that ran past the song's end says how many presses it left out:
// a clip copied from a longer song can lose its tail without a sign.
function applyPaste(r: E.EditResult, clip: E.Clipboard): number {
  if (r.pastEnd)
    setApp({
      songMsg: {
        text: "sel.pastEnd",
        values: { n: String(r.pastEnd), all: String(clip.items.length) },
        at: Date.now(),
      },
    });
  return apply(r);
}

export function pastePresses(at: number): number {
  const c = current();
  return c && clipboard ? applyPaste(E.pastePresses(c, clipboard, at), clipboard) : 0;
}

export function duplicatePresses(list: SelPress[]): number {
  const c = current();
  const d = c && E.duplicateAt(c, list);
  if (!c || !d) return 0;
  clipboard = d.clip;
  return applyPaste(E.pastePresses(c, d.clip, d.at), d.clip);
}

// ---- retargeting ----

export function retargetPresses(list: SelPress[]): boolean {
  const c = current();
  const r = c && E.retargetDoc(c.doc, list);
  if (!r) return false;
  putDoc(r.doc);
  const [first, ...also] = r.swaps;
  const picker: PickerRequest = { pad: first.pad, target: null, swap: first.swap, also, n: r.n };
  setApp({ pad: first.pad, picker });
  return true;
}

export function openRetarget(pi: number, t: number): boolean {
  const c = current();
  if (!c) return false;
  const st = getApp();
  const under = S.nearestPress(c.presses, pi, t, st.view.span);
  if (st.sel.length && (!under || S.isSelected(st.sel, { pi, t: under.t }))) return retargetPresses(st.sel);
  if (!under) return false;
  setSel([]);
  return retargetPresses([{ pi, t: under.t }]);
}

const newTargetId = () => "t" + Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export function assignTargetToPresses(list: SelPress[], target: Target): boolean {
  if (!retargetPresses(list)) return false;
  const req = getApp().picker;
  const c = current();
  if (!c || !req || req.swap === undefined) return false;
  const doc = E.assignToSwaps(c.doc, [{ pad: req.pad, swap: req.swap }, ...(req.also ?? [])], target, newTargetId);
  editDoc(() => structuredClone(doc), true, "merge");
  setApp({ picker: null, sel: [] });
  return true;
}

export function resetOwnTargets(list: SelPress[]): number {
  const c = current();
  if (!c) return 0;
  const r = E.resetOwnTargets(c.doc, list);
  putDoc(r.doc);
  return r.count;
}

export async function testTarget(target: Target, pi: number): Promise<number> {
  const c = current();
  const pad = c?.doc.pads[pi];
  if (!c || !pad) return 0;
  const r = await api.testTarget(target, holdMs(pad, c.doc, c.analysis), pad).catch(() => null);
  return r?.sent ?? 0;
}

// ---- keyboard ----

const blurButton = () => {
  if (typeof document === "undefined") return;
  const el = document.activeElement as HTMLElement | null;
  if (el && (el.tagName === "BUTTON" || (el instanceof HTMLInputElement && el.type === "checkbox"))) el.blur();
};

export function handleSongKey(e: KeyboardEvent | KeyLike): boolean {
  const st = getApp();
  const c = current();
  const pads = c?.doc.pads.length ?? 0;
  const a = songKeyAction(e, {
    hasAnalysis: !!(st.hash && c?.analysis),
    pads,
    hasSel: st.sel.length > 0,
    hasClip: !!clipboard,
  });
  if (!a || !c?.analysis) return false;
  const an = c.analysis;
  const n = Math.max(1, c.doc.beatsPerBar || an.beatsPerBar || 4);
  const selPad = Math.min(st.pad, pads - 1);
  const here = () => previewTime() ?? st.cursor;
  switch (a.kind) {
    case "play":
      blurButton();
      if (previewPlaying()) stopPreview(true);
      else if (st.hash && !listedInError(st.s, st.hash, st.song?.status)) void startPreview(st.hash, st.cursor);
      break;
    case "add": {
      blurButton();
      if (pads > 0) {
        const at = currentPlayTime();
        const t = addPressAt(selPad, at.t, a.free);
        if (t !== null && at.from === "cursor") keepInView(t);
      }
      break;
    }
    case "delete":
      deletePresses(st.sel);
      break;
    case "nudge": {
      const first = st.sel.length ? Math.min(...st.sel.map((s) => s.t)) : here();
      movePresses(st.sel, a.beats * G.beatLengthAt(an, first));
      break;
    }
    case "step":
      seekTo(G.stepCursor(an, here(), a.dir, a.unit, n));
      break;
    case "home":
      seekTo(0);
      break;
    case "end":
      seekTo(an.duration);
      break;
    case "padStep":
      setApp({ pad: Math.min(pads - 1, Math.max(0, st.pad + a.dir)) });
      break;
    case "pad":
      setApp({ pad: a.index });
      break;
    case "tab": {
      const from = st.sel.length
        ? a.dir < 0
          ? Math.min(...st.sel.map((s) => s.t))
          : Math.max(...st.sel.map((s) => s.t))
        : here();
      const p = G.neighbourPress(c.presses[selPad], from, a.dir);
      if (p) {
        setSel([{ pi: selPad, t: p.t }]);
        if (!previewPlaying()) previewSeek(p.t);
        keepInView(p.t);
      }
      break;
    }
    case "selectAll":
      if (a.every)
        select(
          c.presses.flatMap((_, pi) => S.padPresses(c.presses, pi)),
          "new",
        );
      else selectPadPresses(st.pad, "new");
      break;
    case "copy":
      copyPresses(st.sel);
      break;
    case "cut":
      cutPresses(st.sel);
      break;
    case "paste": {
      const t = currentPlayTime().t;
      pastePresses(t);
      keepInView(t);
      break;
    }
    case "duplicate":
      duplicatePresses(st.sel);
      break;
    case "zoom":
      zoomTimeline(a.factor);
      break;
    case "follow":
      setApp({ view: { ...st.view, follow: !st.view.follow } });
      break;
  }
  return true;
}
