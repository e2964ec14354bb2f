// Small state rules of the pads grid and editor.
import type { TextKey } from "../../texts";
import type { Analysis, JobStatus, ModeNote, Pad } from "../../types";

export type StemsNote =
  | { kind: "vocalNone" }
  | { kind: "done"; key: "stems.vocalDone" | "stems.bassDone" }
  | { kind: "working"; p: number }
  | { kind: "noModel" }
  | { kind: "error"; e: string }
  | { kind: "need"; key: "stems.vocalNeed" | "stems.bassNeed" };

export function stemsNote(
  source: string,
  analysis: Analysis | null | undefined,
  job: JobStatus | undefined,
): StemsNote | null {
  if (source !== "vocal" && source !== "bass") return null;
  if (analysis?.vocals) {
    if (source === "vocal" && !analysis.hits.some((h) => h.kind === "vocal")) return { kind: "vocalNone" };
    return { kind: "done", key: source === "vocal" ? "stems.vocalDone" : "stems.bassDone" };
  }
  if (job?.state === "working" || job?.state === "queued")
    return { kind: "working", p: Math.round((job.progress ?? 0) * 100) };
  if (job?.state === "error")
    return job.error === "no model" ? { kind: "noModel" } : { kind: "error", e: job.error ?? "" };
  return { kind: "need", key: source === "vocal" ? "stems.vocalNeed" : "stems.bassNeed" };
}

// The tile's count turns to the warning colour for stem sources without a
// stem-based analysis.
export const countWarns = (pad: Pad, analysis: Analysis | null | undefined) =>
  pad.enabled && (pad.rule.source === "vocal" || pad.rule.source === "bass") && !analysis?.vocals;

// The drum sources and the hit kinds that each presses on.
const DRUM_KINDS: Record<string, readonly string[]> = {
  kick: ["kick"],
  snare: ["snare", "clap"],
  snareonly: ["snare"],
  clap: ["clap"],
  hat: ["hat"],
};
const NO_HITS_TEXT: Record<string, TextKey> = {
  kick: "pads.noKicks",
  snare: "pads.noSnares",
  snareonly: "pads.noSnaresOnly",
  clap: "pads.noClaps",
  hat: "pads.noHats",
};

// What the tile of a drum pad that presses nothing says when the song has a
// beat but the analysis found none of the pad's hits: a count of 0 alone
// would read as a rule set too tight. Null otherwise.
export function noHitsText(pad: Pad, analysis: Analysis | null | undefined, presses: number): TextKey | null {
  const kinds = DRUM_KINDS[pad.rule.source];
  if (!pad.enabled || presses > 0 || !kinds || !analysis?.beats?.length) return null;
  if ((analysis.hits ?? []).some((h) => kinds.includes(h.kind))) return null;
  return NO_HITS_TEXT[pad.rule.source];
}

export interface FiredLite {
  song: string;
  pad: string;
  color: string;
}

// The pad whose LED lights for the newest fired entry of this song.
export function flashedPad(pads: readonly Pad[], newest: FiredLite | undefined, hash: string | undefined): number {
  if (!newest || !hash || newest.song !== hash) return -1;
  return pads.findIndex((p) => p.name === newest.pad && p.color === newest.color);
}

// The mode note lives 15 s while the pad still has the mode the picker set.
export type { ModeNote };
export const modeNoteShown = (note: ModeNote | null | undefined, pi: number, mode: string, now: number) =>
  !!note && note.pad === pi && note.mode === mode && now - note.at < 15000;

export const modeKey = (mode: string): TextKey =>
  mode === "flash" ? "kind.piano" : mode === "float" ? "kind.float" : "kind.trigger";
export const shownMode = (mode: string) => (mode === "flash" || mode === "float" ? mode : "trigger");
