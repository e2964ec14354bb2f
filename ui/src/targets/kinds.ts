// How a target wants to be pressed, what a pad gives it, and the mode a pad
// takes when a target is chosen.
import type { Pad, Target } from "../types";
import type { PressKind, RecParam } from "./recognize";

export function targetPressKind(t: Target): PressKind {
  const msgs = t.msgs ?? [];
  if (msgs.length) {
    if (msgs.some((m) => m.kind === "range")) return "float";
    if (msgs.some((m) => m.kind === "hold" || m.kind === "toggle")) return "piano";
    return "trigger";
  }
  if (t.piano) return "piano";
  if (t.ptype === "range") return "float";
  if (t.ptype === "bool") return "piano";
  return "trigger";
}

// A Tollix cue wants what its own mode says.
export const cueModeKind = (mode: string | null | undefined): PressKind =>
  mode === "hold" ? "piano" : mode === "float" ? "float" : "trigger";

export interface CueMode {
  id: string;
  mode?: string;
}

export function wantedKind(t: Target, cues: readonly CueMode[] | undefined): PressKind {
  if (t.kind === "tc") return cueModeKind(cues?.find((c) => c.id === t.cueId)?.mode);
  return targetPressKind(t);
}

const modeFor = (k: PressKind) => (k === "piano" ? "flash" : k === "float" ? "float" : "trigger");

// `pad` already holds the new target.
export function modeAfterTarget(pad: Pick<Pad, "mode" | "targets">, wanted: PressKind): string {
  const m = modeFor(wanted);
  const real = (pad.targets ?? []).filter((t) => t.kind !== "midi").length;
  if (real <= 1) return m;
  const mode = pad.mode || "trigger";
  return mode === "trigger" && wanted === "piano" ? "flash" : mode;
}

export function pressKindFor(padMode: string | null | undefined, t: Target): PressKind {
  if (padMode === "float") return targetPressKind(t) === "float" || t.kind === "tc" ? "float" : "piano";
  if (padMode === "flash") return "piano";
  return "trigger";
}

// ---- range texts ----

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function fmt(n: number): string {
  const r = Math.abs(n) >= 100 ? Math.round(n) : Math.round(n * 100) / 100;
  return String(Object.is(r, -0) ? 0 : r);
}

const withUnit = (s: string, unit: string | undefined) => (unit ? `${s} ${unit}` : s);

export function rangeText(p: Partial<RecParam> | null | undefined): string {
  if (!p || !num(p.min) || !num(p.max)) return "";
  return withUnit(`${fmt(p.min)} … ${fmt(p.max)}`, p.unit);
}

export function rangeValueText(p: Partial<RecParam> | null | undefined, fraction: number): string {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  if (!p || !num(p.min) || !num(p.max)) return `${Math.round(f * 100)} %`;
  return withUnit(fmt(p.min + f * (p.max - p.min)), p.unit);
}

// ---- the notes beside a pad's target ----

export type KindWarn = "pianoTapped" | "heldTapped" | "floatHeld";

export interface TargetNote {
  press: PressKind; // what the pad gives the target
  own: PressKind; // what the target wants (the badge's title)
  range: string; // empty: no range line
  kindWarn: KindWarn | null;
}

export function targetNote(
  pad: Pick<Pad, "mode" | "floatFrom" | "floatTo">,
  t: Target,
  param: Partial<RecParam> | null | undefined,
): TargetNote {
  const mode = pad.mode || "trigger";
  const press = pressKindFor(mode, t);
  const own = targetPressKind(t);
  let range = "";
  if (param?.ptype === "range") {
    range =
      mode === "float"
        ? `${rangeValueText(param, pad.floatFrom ?? 1)} → ${rangeValueText(param, pad.floatTo ?? 0)}`
        : rangeText(param);
  }
  let kindWarn: KindWarn | null = null;
  if (own === "piano" && mode === "trigger") kindWarn = t.piano ? "pianoTapped" : "heldTapped";
  else if (mode === "float" && press !== "float" && !(t.msgs ?? []).length && t.kind !== "tc") kindWarn = "floatHeld";
  return { press, own, range, kindWarn };
}

// The recognition warning beside a "res" or "osc" target: "guess" stays in the
// picker; "fxOn" is a plain note.
export function oscNote(warn: string | null | undefined): { code: string; plain: boolean } | null {
  if (!warn || warn === "guess") return null;
  return { code: warn, plain: warn === "fxOn" };
}
