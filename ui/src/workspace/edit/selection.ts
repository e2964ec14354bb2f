// The selection of presses: pad indexes and times, matched within 0.5 ms.
import type { Analysis, PressPoint, SelPress, View } from "../../types";

export const SAME = 0.0005;
export type SelMode = "new" | "add" | "sub";

export const samePress = (a: SelPress, b: SelPress) => a.pi === b.pi && Math.abs(a.t - b.t) < SAME;
export const isSelected = (sel: readonly SelPress[], p: SelPress) => sel.some((s) => samePress(s, p));

export function setSelection(sel: readonly SelPress[], list: readonly SelPress[], mode: SelMode): SelPress[] {
  if (mode === "new") return dedupe(list);
  if (mode === "add") return dedupe([...sel, ...list]);
  return sel.filter((s) => !list.some((l) => samePress(l, s)));
}

function dedupe(list: readonly SelPress[]): SelPress[] {
  const out: SelPress[] = [];
  for (const p of list) if (!isSelected(out, p)) out.push({ pi: p.pi, t: p.t });
  return out;
}

export const togglePress = (sel: readonly SelPress[], p: SelPress) =>
  isSelected(sel, p) ? sel.filter((s) => !samePress(s, p)) : [...sel, { pi: p.pi, t: p.t }];

export function pressesInRange(
  presses: readonly PressPoint[][],
  first: number,
  last: number,
  t0: number,
  t1: number,
): SelPress[] {
  const out: SelPress[] = [];
  if (first < 0) return out;
  for (let pi = first; pi <= Math.min(last, presses.length - 1); pi++)
    for (const p of presses[pi] ?? []) if (p.t >= t0 && p.t <= t1) out.push({ pi, t: p.t });
  return out;
}

export const padPresses = (presses: readonly PressPoint[][], pi: number): SelPress[] =>
  (presses[pi] ?? []).map((p) => ({ pi, t: p.t }));

export function sectionPresses(
  analysis: Pick<Analysis, "sections"> | null | undefined,
  presses: readonly PressPoint[][],
  pi: number,
  t: number,
): SelPress[] {
  const sec = (analysis?.sections ?? []).find((s) => s.start <= t && t < s.end);
  if (!sec) return [];
  return pressesInRange(presses, pi, pi, sec.start - 0.001, sec.end - 0.001);
}

export const hitDistance = (span: number) => Math.max(0.025, (span / 900) * 7);

export function nearestPress(presses: readonly PressPoint[][], pi: number, t: number, span: number): PressPoint | null {
  const d = hitDistance(span);
  let best: PressPoint | null = null;
  for (const p of presses[pi] ?? []) {
    const e = Math.abs(p.t - t);
    if (e <= d && (!best || e < Math.abs(best.t - t))) best = p;
  }
  return best;
}

export function findPress(presses: readonly PressPoint[][], s: SelPress): PressPoint | null {
  return (presses[s.pi] ?? []).find((p) => Math.abs(p.t - s.t) < SAME) ?? null;
}

export type MenuChoice =
  "pad" | "padView" | "allView" | "fromRed" | "every2" | "every2b" | "every4" | "invert" | "none";

export interface MenuContext {
  presses: PressPoint[][];
  sel: SelPress[];
  pad: number;
  view: View;
  cursor: number;
}

function keepEvery(sel: readonly SelPress[], mod: number, rest: number): SelPress[] {
  const byPad = new Map<number, SelPress[]>();
  for (const s of sel) byPad.set(s.pi, [...(byPad.get(s.pi) ?? []), s]);
  const out: SelPress[] = [];
  for (const list of byPad.values()) list.sort((a, b) => a.t - b.t).forEach((s, i) => i % mod === rest && out.push(s));
  return out;
}

export function selectByMenu(choice: MenuChoice, c: MenuContext): SelPress[] {
  const end = c.view.start + c.view.span;
  switch (choice) {
    case "pad":
      return padPresses(c.presses, c.pad);
    case "padView":
      return pressesInRange(c.presses, c.pad, c.pad, c.view.start, end);
    case "allView":
      return pressesInRange(c.presses, 0, c.presses.length - 1, c.view.start, end);
    case "fromRed":
      return pressesInRange(c.presses, c.pad, c.pad, Math.max(0, c.cursor) - 0.001, Infinity);
    case "every2":
      return keepEvery(c.sel, 2, 0);
    case "every2b":
      return keepEvery(c.sel, 2, 1);
    case "every4":
      return keepEvery(c.sel, 4, 0);
    case "invert": {
      const pads = c.sel.length ? [...new Set(c.sel.map((s) => s.pi))] : [c.pad];
      const out: SelPress[] = [];
      for (const pi of pads)
        for (const s of pressesInRange(c.presses, pi, pi, c.view.start, end)) if (!isSelected(c.sel, s)) out.push(s);
      return out;
    }
    default:
      return [];
  }
}
