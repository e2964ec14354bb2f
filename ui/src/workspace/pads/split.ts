// Splitting a pad into parts by strength or by place in the bar.
import type { SplitKey } from "../../texts/options";
import type { Analysis, Pad, PressPoint, SongDoc } from "../../types";
import { MAX_PADS, PALETTE, freePadNumber } from "./pads";

export interface SplitPart {
  key: SplitKey;
  rule: { min: number; max: number } | { pos: number[] };
  count: number;
}

export const BY_STRENGTH = ["accent", "hit", "kick", "snare", "hat"];
export const BY_PLACE = [...BY_STRENGTH, "beat"];

const quantile = (sorted: readonly number[], q: number) => {
  const pos = (sorted.length - 1) * q;
  const i = Math.floor(pos);
  const f = pos - i;
  return i + 1 < sorted.length ? sorted[i] + (sorted[i + 1] - sorted[i]) * f : sorted[i];
};
const r3 = (x: number) => Math.round(x * 1000) / 1000;

export function splitByStrength(pad: Pad, presses: readonly PressPoint[]): SplitPart[] | null {
  if (!BY_STRENGTH.includes(pad.rule.source)) return null;
  const ss = presses
    .filter((p) => !p.manual)
    .map((p) => p.s ?? 1)
    .sort((a, b) => a - b);
  if (ss.length < 6) return null;
  const lo = pad.rule.min ?? 0;
  const hi = pad.rule.max ?? 1;
  const p50 = r3(quantile(ss, 0.5));
  const p80 = r3(quantile(ss, 0.8));
  if (!(p80 > p50 && p50 > lo)) return null;
  const bands: { key: SplitKey; rule: { min: number; max: number } }[] = [
    { key: "strong", rule: { min: p80, max: hi } },
    { key: "medium", rule: { min: p50, max: p80 - 0.0005 } },
    { key: "soft", rule: { min: lo, max: p50 - 0.0005 } },
  ];
  const parts = bands.map((p) => ({ ...p, count: ss.filter((s) => s >= p.rule.min && s <= p.rule.max + 1e-9).length }));
  return parts.filter((p) => p.count > 0);
}

export interface BeatPlace {
  n: number;
  bar: number;
  off: boolean;
}

export function beatPositionAt(analysis: Pick<Analysis, "beats"> | null | undefined, t: number): BeatPlace | null {
  const beats = [...(analysis?.beats ?? [])].sort((a, b) => a.t - b.t);
  if (beats.length < 2) return null;
  const m = beats.length - 1;
  let a = 0;
  while (a < beats.length && beats[a].t <= t) a++;
  let c: number;
  if (a === 0) c = (t - beats[0].t) / (beats[1].t - beats[0].t);
  else if (a > m) c = m + (t - beats[m].t) / (beats[m].t - beats[m - 1].t);
  else c = a - 1 + (t - beats[a - 1].t) / (beats[a].t - beats[a - 1].t);
  const off = Math.abs(c - Math.round(c)) > 0.125;
  const i = Math.min(m, Math.max(0, off ? Math.floor(c) : Math.round(c)));
  return { n: Math.max(1, beats[i].n), bar: beats[i].bar, off };
}

export function splitByPlace(
  pad: Pad,
  presses: readonly PressPoint[],
  analysis: Analysis | null | undefined,
): SplitPart[] | null {
  if (!BY_PLACE.includes(pad.rule.source) || !analysis) return null;
  const k = Math.max(1, analysis.beatsPerBar || 4);
  const up = Math.min(8, k);
  const range = (from: number, step: number) => {
    const out: number[] = [];
    for (let i = from; i <= up; i += step) out.push(i);
    return out;
  };
  let parts: { key: SplitKey; pos: number[] }[] = [{ key: "beat1", pos: [1] }];
  if (k === 4) parts.push({ key: "beat3", pos: [3] }, { key: "beat24", pos: [2, 4] });
  else {
    const even = range(2, 2);
    const odd = range(3, 2);
    if (even.length) parts.push({ key: "even", pos: even });
    if (odd.length) parts.push({ key: "odd", pos: odd });
  }
  parts.push({ key: "off", pos: [0] });
  const filter = pad.rule.pos ?? [];
  if (filter.length) parts = parts.map((p) => ({ ...p, pos: p.pos.filter((x) => filter.includes(x)) }));
  const counts = parts.map(() => 0);
  for (const p of presses) {
    if (p.manual) continue;
    const place = beatPositionAt(analysis, p.t);
    if (!place) continue;
    const where = place.off ? 0 : place.n;
    const i = parts.findIndex((x) => x.pos.includes(where));
    if (i >= 0) counts[i]++;
  }
  const out = parts
    .map((p, i) => ({ key: p.key, rule: { pos: p.pos }, count: counts[i] }))
    .filter((p) => p.rule.pos.length && p.count > 0);
  return out.length >= 2 ? out : null;
}

// The colours new split pads take: unused palette colours first.
export function splitColors(pads: readonly Pad[], own: string, n: number): string[] {
  const used = new Set(pads.map((p) => p.color.toLowerCase()));
  const free = PALETTE.filter((c) => !used.has(c) && c !== own.toLowerCase());
  return Array.from({ length: n }, (_, i) => free[i] ?? PALETTE[(i + 3) % 16]);
}

// The pads after splitting pad `pi`; null when refused.
export function applySplit(
  doc: SongDoc,
  pi: number,
  parts: readonly SplitPart[],
  label: (key: SplitKey) => string,
): Pad[] | null {
  const pad = doc.pads[pi];
  if (!pad || parts.length < 2 || doc.pads.length + parts.length - 1 > MAX_PADS) return null;
  const taken = new Set(doc.pads.map((p) => p.id));
  const colors = splitColors(doc.pads, pad.color, parts.length - 1);
  const first: Pad = { ...structuredClone(pad), name: `${pad.name} · ${label(parts[0].key)}` };
  first.rule = { ...first.rule, ...parts[0].rule };
  const more = parts.slice(1).map((part, i) => {
    const c = structuredClone(pad);
    const id = `p${freePadNumber(taken)}`;
    taken.add(id);
    c.id = id;
    c.name = `${pad.name} · ${label(part.key)}`;
    c.color = colors[i];
    c.rule = { ...c.rule, ...part.rule, added: [] };
    c.targets = (c.targets ?? []).map((t) => ({ ...t, id: "", key: "" }));
    c.swaps = (c.swaps ?? []).map((s) => ({
      ...s,
      id: "",
      targets: s.targets.map((t) => ({ ...t, id: "", key: "" })),
    }));
    return c;
  });
  const pads = [...doc.pads];
  pads.splice(pi, 1, first, ...more);
  return pads;
}
