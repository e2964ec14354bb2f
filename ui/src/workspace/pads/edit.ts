// The pad the editor shows and its edits: each change one document edit
// (typing edits join within 1.2 s; the others are their own step).
import { useApp, useSong } from "../../store";
import type { Pad, PadRule, Song } from "../../types";
import { editDoc } from "../glue";

export function padEdit(pi: number, f: (p: Pad) => Pad, immediate: boolean): void {
  editDoc((d) => ({ ...d, pads: d.pads.map((p, i) => (i === pi ? f(p) : p)) }), immediate);
}

export const ruleEdit = (pi: number, f: (r: PadRule) => PadRule) =>
  padEdit(pi, (p) => ({ ...p, rule: f(p.rule) }), false);

// The selected pad of the song, or null while there is none.
export function useSelectedPad(): { song: Song; pi: number; pad: Pad } | null {
  const song = useSong();
  const pi = useApp((s) => s.pad);
  const pad = song?.doc.pads[pi];
  return song && pad ? { song, pi, pad } : null;
}
