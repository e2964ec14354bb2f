// Hand corrections of presses, written as the rule's `added` and `removed`
// lists and as swaps with `at` times; the engine then recomputes the presses.
import type { Analysis, Pad, PadRule, PressPoint, SelPress, SongDoc, Swap, Target } from "../../types";
import { AT_TOLERANCE, walkTargets } from "../pads/spread";
import { beatLengthAt, pressTime, snapToSixteenth } from "./grid";
import { SAME, findPress } from "./selection";

export const REMOVED_MATCH = 0.0015;
export const NEAR = 0.01;

const r3 = (x: number) => Math.round(x * 1000) / 1000;

export function ruleWithout(rule: PadRule, p: PressPoint): PadRule {
  if (p.manual) return { ...rule, added: (rule.added ?? []).filter((a) => Math.abs(a - p.t) >= SAME) };
  const removed = rule.removed ?? [];
  if (removed.some((r) => Math.abs(r - p.t) <= REMOVED_MATCH)) return rule;
  return { ...rule, removed: [...removed, r3(p.t)] };
}

export function ruleWith(rule: PadRule, t: number): PadRule {
  const removed = rule.removed ?? [];
  const i = removed.findIndex((r) => Math.abs(r - t) <= REMOVED_MATCH);
  if (i >= 0) return { ...rule, removed: removed.filter((_, j) => j !== i) };
  const added = rule.added ?? [];
  if (added.some((a) => Math.abs(a - t) < SAME)) return rule;
  return { ...rule, added: [...added, pressTime(t)] };
}

export interface Move {
  from: number;
  to: number | null;
}

const swapBounds = (at: readonly number[]) => ({
  from: r3(at[0] - AT_TOLERANCE),
  to: r3(at[at.length - 1] + AT_TOLERANCE),
});

// Swap times follow moved and removed presses.
export function remapSwapTimes(pad: Pad, moves: readonly Move[]): Pad {
  if (!moves.length) return pad;
  const swaps: Swap[] = [];
  for (const sw of pad.swaps ?? []) {
    if (!sw.at?.length) {
      swaps.push(sw);
      continue;
    }
    const at: number[] = [];
    for (const a of sw.at) {
      const m = moves.find((mv) => Math.abs(mv.from - a) <= AT_TOLERANCE);
      if (!m) at.push(a);
      else if (m.to !== null) at.push(pressTime(m.to));
    }
    at.sort((x, y) => x - y);
    if (at.length) swaps.push({ ...sw, at, ...swapBounds(at) });
  }
  return { ...pad, swaps };
}

export interface EditContext {
  doc: SongDoc;
  presses: PressPoint[][];
  analysis: Analysis | null;
}

export interface EditResult {
  doc: SongDoc | null; // null: nothing changed
  sel?: SelPress[];
  count: number;
  pastEnd?: number; // pasted presses that fell past the song's end, left out
}

const byPad = (list: readonly SelPress[]) => {
  const m = new Map<number, SelPress[]>();
  for (const s of list) m.set(s.pi, [...(m.get(s.pi) ?? []), s]);
  return m;
};

export function deletePresses(c: EditContext, list: readonly SelPress[]): EditResult {
  const pads = [...c.doc.pads];
  let count = 0;
  for (const [pi, items] of byPad(list)) {
    let pad = pads[pi];
    if (!pad) continue;
    const moves: Move[] = [];
    for (const s of items) {
      const p = findPress(c.presses, s);
      if (!p) continue;
      pad = { ...pad, rule: ruleWithout(pad.rule, p) };
      moves.push({ from: p.t, to: null });
      count++;
    }
    pads[pi] = remapSwapTimes(pad, moves);
  }
  return { doc: count ? { ...c.doc, pads } : null, sel: [], count };
}

export function movePresses(c: EditContext, list: readonly SelPress[], offset: number): EditResult {
  const dur = c.analysis?.duration ?? Infinity;
  const pads = [...c.doc.pads];
  const sel: SelPress[] = [];
  let count = 0;
  for (const [pi, items] of byPad(list)) {
    let pad = pads[pi];
    if (!pad) continue;
    const moved: { p: PressPoint; to: number }[] = [];
    for (const s of items) {
      const p = findPress(c.presses, s);
      if (!p) continue;
      const to = pressTime(Math.min(Math.max(p.t + offset, 0), dur));
      if (Math.abs(to - p.t) < SAME) sel.push({ pi, t: p.t });
      else {
        moved.push({ p, to });
        sel.push({ pi, t: to });
      }
    }
    if (!moved.length) continue;
    let rule = pad.rule;
    for (const m of moved) rule = ruleWithout(rule, m.p);
    for (const m of moved) rule = ruleWith(rule, m.to);
    pad = remapSwapTimes(
      { ...pad, rule },
      moved.map((m) => ({ from: m.p.t, to: m.to })),
    );
    pads[pi] = pad;
    count += moved.length;
  }
  return { doc: count ? { ...c.doc, pads } : null, sel, count };
}

// Times a pad already has or is about to have (recomputation pending).
const knownTimes = (c: EditContext, pi: number) => [
  ...(c.presses[pi] ?? []).map((p) => p.t),
  ...(c.doc.pads[pi]?.rule.added ?? []),
];
const nearTime = (times: readonly number[], t: number) => times.find((x) => Math.abs(x - t) <= NEAR);

export function addPressAt(c: EditContext, pi: number, t: number, free: boolean): EditResult & { t?: number } {
  const pad = c.doc.pads[pi];
  if (!c.analysis || !pad) return { doc: null, count: 0 };
  const at = pressTime(Math.min(Math.max(free ? t : snapToSixteenth(c.analysis, t), 0), c.analysis.duration));
  const near = nearTime(knownTimes(c, pi), at);
  if (near !== undefined) return { doc: null, sel: [{ pi, t: near }], count: 0, t: near };
  const pads = [...c.doc.pads];
  pads[pi] = { ...pad, enabled: true, rule: ruleWith(pad.rule, at) };
  return { doc: { ...c.doc, pads }, sel: [{ pi, t: at }], count: 1, t: at };
}

export interface Clipboard {
  items: { pi: number; dt: number }[];
  span: number;
}

export function copyPresses(list: readonly SelPress[]): Clipboard | null {
  if (!list.length) return null;
  const sorted = [...list].sort((a, b) => a.t - b.t);
  const t0 = sorted[0].t;
  return { items: sorted.map((s) => ({ pi: s.pi, dt: s.t - t0 })), span: sorted[sorted.length - 1].t - t0 };
}

export function pastePresses(c: EditContext, clip: Clipboard | null, at: number): EditResult {
  if (!clip || !c.analysis) return { doc: null, count: 0 };
  const pads = [...c.doc.pads];
  const sel: SelPress[] = [];
  let added = 0;
  let pastEnd = 0;
  const extra = new Map<number, number[]>();
  for (const it of clip.items) {
    const t = pressTime(at + it.dt);
    if (pads[it.pi] && t > c.analysis.duration) pastEnd++;
    if (!pads[it.pi] || t < 0 || t > c.analysis.duration) continue;
    const mine = extra.get(it.pi) ?? [];
    const near = nearTime([...knownTimes(c, it.pi), ...mine], t);
    if (near !== undefined) {
      sel.push({ pi: it.pi, t: near });
      continue;
    }
    pads[it.pi] = { ...pads[it.pi], rule: ruleWith(pads[it.pi].rule, t) };
    extra.set(it.pi, [...mine, t]);
    sel.push({ pi: it.pi, t });
    added++;
  }
  return { doc: added ? { ...c.doc, pads } : null, sel, count: sel.length, pastEnd };
}

export function duplicateAt(c: EditContext, list: readonly SelPress[]): { clip: Clipboard; at: number } | null {
  const clip = copyPresses(list);
  if (!clip) return null;
  const r = Math.min(...list.map((s) => s.t));
  const a = beatLengthAt(c.analysis, r);
  return { clip, at: r + Math.ceil(clip.span / a + 0.01) * a };
}

// Swaps standing for chosen presses: one per pad, found or appended.
export interface RetargetResult {
  doc: SongDoc;
  swaps: { pad: number; swap: number }[];
  n: number;
}

export function retargetDoc(doc: SongDoc, list: readonly SelPress[]): RetargetResult | null {
  if (!list.length) return null;
  const pads = [...doc.pads];
  const swaps: { pad: number; swap: number }[] = [];
  const order = [...new Set(list.map((s) => s.pi))];
  for (const pi of order) {
    const pad = pads[pi];
    if (!pad) continue;
    const at = list
      .filter((s) => s.pi === pi)
      .map((s) => pressTime(s.t))
      .sort((a, b) => a - b);
    let idx = (pad.swaps ?? []).findIndex((sw) => {
      if (sw.at?.length !== at.length) return false;
      const mine = [...sw.at].sort((a, b) => a - b);
      return mine.every((x, i) => Math.abs(x - at[i]) < SAME);
    });
    if (idx < 0) {
      pads[pi] = { ...pad, swaps: [...(pad.swaps ?? []), { id: "", ...swapBounds(at), at, targets: [] }] };
      idx = pads[pi].swaps.length - 1;
    }
    swaps.push({ pad: pi, swap: idx });
  }
  if (!swaps.length) return null;
  return { doc: { ...doc, pads }, swaps, n: list.length };
}

// The chosen target goes to each picked swap alone; other own-target swaps
// of those pads give up the same times.
export function assignToSwaps(
  doc: SongDoc,
  picked: readonly { pad: number; swap: number }[],
  target: Target,
  newId: () => string,
): SongDoc {
  const pads = [...doc.pads];
  for (const { pad: pi, swap: si } of picked) {
    const pad = pads[pi];
    const mine = pad?.swaps[si];
    if (!mine) continue;
    const swaps: Swap[] = [];
    pad.swaps.forEach((sw, i) => {
      if (i === si) {
        swaps.push({ ...sw, targets: [{ ...structuredClone(target), id: newId(), key: "" }] });
        return;
      }
      if (!sw.at?.length) return void swaps.push(sw);
      const at = sw.at.filter((a) => !(mine.at ?? []).some((m) => Math.abs(m - a) <= AT_TOLERANCE));
      if (at.length) swaps.push({ ...sw, at, ...swapBounds(at) });
    });
    pads[pi] = { ...pad, swaps };
  }
  return { ...doc, pads };
}

export function resetOwnTargets(doc: SongDoc, list: readonly SelPress[]): { doc: SongDoc | null; count: number } {
  const pads = [...doc.pads];
  let count = 0;
  for (const [pi, items] of byPad(list)) {
    const pad = pads[pi];
    if (!pad) continue;
    const swaps: Swap[] = [];
    for (const sw of pad.swaps ?? []) {
      if (!sw.at?.length) {
        swaps.push(sw);
        continue;
      }
      const at = sw.at.filter((a) => !items.some((s) => Math.abs(s.t - a) <= AT_TOLERANCE));
      count += sw.at.length - at.length;
      if (at.length) swaps.push(at.length === sw.at.length ? sw : { ...sw, at, ...swapBounds(at) });
    }
    pads[pi] = { ...pad, swaps };
  }
  return { doc: count ? { ...doc, pads } : null, count };
}

export interface PressDetail {
  pi: number;
  t: number;
  pad: Pad;
  swap: number;
  own: boolean;
  targets: Target[];
}

export function pressDetails(doc: SongDoc, presses: readonly PressPoint[][], list: readonly SelPress[]): PressDetail[] {
  const out: PressDetail[] = [];
  for (const [pi, items] of byPad(list)) {
    const pad = doc.pads[pi];
    if (!pad) continue;
    walkTargets(pad, presses[pi] ?? [], (p, swap, i) => {
      if (!items.some((s) => Math.abs(s.t - p.t) < SAME)) return;
      const sw = swap >= 0 ? pad.swaps[swap] : null;
      const listT = sw ? sw.targets : (pad.targets ?? []);
      out.push({
        pi,
        t: p.t,
        pad,
        swap,
        own: !!sw?.at?.length,
        targets: !listT.length ? [] : pad.all ? listT : [listT[i]],
      });
    });
  }
  return out.sort((a, b) => a.t - b.t || a.pi - b.pi);
}
