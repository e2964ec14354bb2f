// Pads of a song: new pads, sources, pad sets, holds and the number fields.
import type { Analysis, Pad, PadRule, SongDoc } from "../../types";
import { readNumber } from "../../shell/fields";
import type { SourceId, StemName } from "../../texts/options";

export const MAX_PADS = 16;

export const PALETTE = [
  "#ff7a1a",
  "#3dffa0",
  "#2ad4ff",
  "#ff4d8d",
  "#ffd32a",
  "#9b59ff",
  "#ff3838",
  "#54a0ff",
  "#c8ff5a",
  "#e056fd",
  "#2bcbba",
  "#fab1a0",
  "#5f6dff",
  "#ff9f43",
  "#7bed9f",
  "#c8d6e5",
];

// The lowest number from 1 up whose "p" id is not taken.
export function freePadNumber(taken: Iterable<string>): number {
  const set = new Set(taken);
  let n = 1;
  while (set.has(`p${n}`)) n++;
  return n;
}

export function defaultRule(): PadRule {
  return {
    source: "accent",
    min: 0.5,
    max: 1,
    perBar: 0,
    pos: [],
    bars: 4,
    every: 1,
    skip: 0,
    minGapMs: 0,
    grid: "any",
    levelMin: 1,
    levelMax: 5,
    kinds: [],
    ranges: [],
    added: [],
    removed: [],
    snap: false,
  };
}

// What the editor shows for a field a rule leaves out (older songs, presets).
export const shownRule = (r: PadRule) => ({
  bars: r.bars ?? 4,
  min: r.min ?? 0,
  max: r.max ?? 1,
  perBar: r.perBar ?? 0,
  pos: r.pos ?? [],
  grid: r.grid ?? "any",
  every: r.every ?? 1,
  skip: r.skip ?? 0,
  minGapMs: r.minGapMs ?? 0,
  levelMin: r.levelMin ?? 1,
  levelMax: r.levelMax ?? 5,
  kinds: r.kinds ?? [],
  ranges: r.ranges ?? [],
  added: r.added ?? [],
  removed: r.removed ?? [],
});

// The same for a pad's own fields; an empty spread or zero bars mean the default.
export const shownPad = (p: Pad) => ({
  flashMs: p.flashMs ?? 120,
  holdBeats: p.holdBeats ?? 0,
  floatFrom: p.floatFrom ?? 1,
  floatTo: p.floatTo ?? 0,
  spread: p.spread || "turn",
  spreadBars: p.spreadBars || 4,
});

export function newPad(doc: Pick<SongDoc, "pads">): Pad {
  const n = freePadNumber(doc.pads.map((p) => p.id));
  return {
    id: `p${n}`,
    name: `Pad ${n}`,
    color: PALETTE[(n - 1) % 16],
    enabled: true,
    rule: defaultRule(),
    mode: "trigger",
    flashMs: 120,
    holdBeats: 0,
    floatFrom: 1,
    floatTo: 0,
    targets: [],
    all: false,
    swaps: [],
    spread: "turn",
    spreadBars: 4,
  };
}

export interface SourceInfo {
  id: string;
  sens: boolean; // sensitivity row
  max: boolean; // "to" slider
  bar: boolean; // bar row and split row
  pattern: boolean;
  snap: boolean;
  min?: number;
  sets?: { grid: string }; // also sets snap and pattern on
  stem?: StemName;
}

const S = <I extends string>(
  id: I,
  flags: string,
  min?: number,
  grid?: string,
  stem?: StemName,
): SourceInfo & { id: I } => ({
  id,
  sens: flags[0] === "y",
  max: flags[1] === "y",
  bar: flags[2] === "y",
  pattern: flags[3] === "y",
  snap: flags[4] === "y",
  min,
  sets: grid ? { grid } : undefined,
  stem,
});

// In the order of the source menu. Flags: sensitivity, max, bar, groove, grid.
export const SOURCES: (SourceInfo & { id: SourceId })[] = [
  S("phrase", "-----"),
  S("bar", "-----"),
  S("beat", "y-y--", 0),
  S("kick", "yyyyy", 0.45, "sixteenth", "kick"),
  S("snareonly", "yyyyy", 0.45, "sixteenth", "snare"),
  S("clap", "yyyyy", 0.45, "sixteenth", "snare"),
  S("snare", "yyyyy", 0.45, undefined, "snare"),
  S("hat", "yyyyy", 0.45, "sixteenth", "hat"),
  S("offbeat", "yyyyy", 0.3, "eighth"),
  S("bass", "yyyyy", 0.2, undefined, "bass"),
  S("vocal", "yyy-y", 0.3, undefined, "vocals"),
  S("accent", "yyy-y", 0.45),
  S("hit", "yyy-y", 0.8),
  S("section", "-----"),
  S("drop", "-----"),
  S("build", "yy--y", 0),
  S("cut", "-----"),
  S("break", "-----"),
  S("fill", "yy--y", 0.2),
  S("manual", "-----"),
];

export const sourceInfo = (id: string): SourceInfo => SOURCES.find((s) => s.id === id) ?? S(id, "-----");
export const stemOfSource = (id: string) => sourceInfo(id).stem;

// The rule after choosing a source in the menu.
export function ruleForSource(rule: PadRule, source: string): PadRule {
  const info = sourceInfo(source);
  const next: PadRule = { ...rule, source };
  if (info.min !== undefined) next.min = info.min;
  if (info.sets) Object.assign(next, { snap: true, pattern: true, grid: info.sets.grid });
  return next;
}

// Sensitivity: raising min above max raises max; max never below min.
export function ruleWithMin(rule: PadRule, min: number): PadRule {
  const max = rule.max ?? 1;
  return { ...rule, min, max: min > max ? min : rule.max };
}
export const ruleWithMax = (rule: PadRule, max: number): PadRule => ({ ...rule, max: Math.max(max, rule.min ?? 0) });

export function togglePos(pos: readonly number[] | undefined, n: number): number[] {
  const list = pos ?? [];
  return (list.includes(n) ? list.filter((x) => x !== n) : [...list, n]).sort((a, b) => a - b);
}

export const toggleKind = (kinds: readonly string[] | undefined, k: string) =>
  (kinds ?? []).includes(k) ? (kinds ?? []).filter((x) => x !== k) : [...(kinds ?? []), k];

export const round1 = (x: number) => Math.round(x * 10) / 10;

// Hold length in ms sent with a test press.
export function holdMs(
  pad: Pick<Pad, "holdBeats" | "flashMs">,
  doc: { bpm?: number | null } | null,
  analysis: { bpm?: number } | null,
): number {
  if ((pad.holdBeats ?? 0) > 0) {
    const bpm = doc?.bpm || analysis?.bpm || 120;
    return Math.max(20, Math.round(((pad.holdBeats ?? 0) * 60000) / bpm));
  }
  return pad.flashMs || 120;
}

export const beatsPerBarOf = (analysis: Analysis | null | undefined, doc: SongDoc | null | undefined) =>
  Math.max(1, analysis?.beatsPerBar || doc?.beatsPerBar || 4);

// Number fields: a decimal number (read as Settings reads it, decimal comma
// allowed) is clamped and, for whole-number fields, rounded; anything else is
// dropped.
export function commitNumber(text: string, min: number, max: number, step: number): number | null {
  const n = readNumber(text);
  if (n === null) return null;
  const c = Math.min(max, Math.max(min, n));
  return step >= 1 ? Math.round(c) : c;
}

export type PadSetMode = "add" | "replace";

// Copies of preset pads with fresh ids; "add" skips layers the song has.
export function applyPadSet(doc: SongDoc, preset: readonly Pad[], mode: PadSetMode): Pad[] {
  const taken = new Set(doc.pads.map((p) => p.id));
  const fresh = (): string => {
    const id = `p${freePadNumber(taken)}`;
    taken.add(id);
    return id;
  };
  const sig = (p: Pad) => (p.rule?.source === "phrase" ? `phrase/${p.rule.bars}` : p.rule?.source);
  const copy = (p: Pad): Pad => ({ ...structuredClone(p), id: fresh(), targets: [], swaps: [] });
  if (mode === "replace") return preset.slice(0, MAX_PADS).map(copy);
  const pads = [...doc.pads];
  const have = new Set(pads.map(sig));
  for (const p of preset) {
    if (pads.length >= MAX_PADS) break;
    if (have.has(sig(p))) continue;
    have.add(sig(p));
    pads.push(copy(p));
  }
  return pads;
}
