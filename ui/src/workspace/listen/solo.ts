// Which stems are heard, and the gains and state texts of the solo bar.
import type { JobStatus, Pad } from "../../types";
import { stemOfSource } from "../pads/pads";

export const STEM_NAMES = ["kick", "snare", "hat", "bass", "vocals", "other"] as const;

export function heardStems(
  listenPads: boolean | undefined,
  pads: readonly Pad[] | undefined,
  solo: readonly string[],
): string[] {
  if (listenPads !== false) {
    const want = new Set((pads ?? []).filter((p) => p.enabled).map((p) => stemOfSource(p.rule?.source ?? "")));
    return STEM_NAMES.filter((s) => want.has(s));
  }
  return STEM_NAMES.filter((s) => solo.includes(s));
}

export const toggledSolo = (heard: readonly string[], stem: string) =>
  STEM_NAMES.filter((s) => (s === stem ? !heard.includes(s) : heard.includes(s)));

// Music and per-stem gains while playing.
export function soloGains(heard: readonly string[], stemsPlaying: boolean): { music: number; stems: number[] } {
  const alone = heard.length > 0 && stemsPlaying;
  return { music: alone ? 0 : 1, stems: STEM_NAMES.map((s) => (alone && heard.includes(s) ? 1 : 0)) };
}

export const needsStems = (job: JobStatus | undefined) => !job || !["ready", "queued", "working"].includes(job.state);

export type SoloState =
  | { kind: "queued" }
  | { kind: "working"; p: number }
  | { kind: "heard" }
  | { kind: "ready" }
  | { kind: "readyIdle" }
  | { kind: "noModel" }
  | { kind: "error"; e: string }
  | { kind: "loadError"; e: string }
  | { kind: "make" }
  | { kind: "none" };

// `loadError`: why the split's audio did not load for this song, if it did not.
export function soloState(
  job: JobStatus | undefined,
  heard: readonly string[],
  heardNow: readonly string[] | undefined,
  loadError?: string,
): SoloState {
  const st = job?.state;
  if (st === "queued") return { kind: "queued" };
  if (st === "working") return { kind: "working", p: Math.round((job?.progress ?? 0) * 100) };
  if (st === "ready") {
    if (heard.length && loadError !== undefined) return { kind: "loadError", e: loadError };
    if (heard.length) return heardNow?.length ? { kind: "heard" } : { kind: "ready" };
    return { kind: "readyIdle" };
  }
  if (st === "error" || job?.error)
    return job?.error === "no model" ? { kind: "noModel" } : { kind: "error", e: job?.error ?? "" };
  if (heard.length) return { kind: "make" };
  return { kind: "none" };
}
