// The overflow MIDI key: what the engine hands out once every key of its
// allocation is taken. Every target that holds it sends the same note, so
// Resolume cannot tell them apart and learning one binds them all.
import type { Pad, SongDoc, Target } from "../types";

export const OVERFLOW_KEY = "n:16:0";

// Channel 16, note 0, however the numbers are written.
export function isOverflowKey(key: string | null | undefined): boolean {
  const m = /^n:\+?(\d+):\+?(\d+)/.exec(key ?? "");
  return !!m && Number(m[1]) === 16 && Number(m[2]) === 0;
}

const padTargets = (pad: Pad): Target[] => [...(pad.targets ?? []), ...(pad.swaps ?? []).flatMap((s) => s.targets ?? [])];

export const padSharesKey = (pad: Pad): boolean => padTargets(pad).some((t) => isOverflowKey(t.key));

// The targets that share the key: the engine's count over the library when a
// save of this song told it, else the song's own.
export function sharedKeyCount(doc: SongDoc, fromEngine: number | undefined): number {
  const own = (doc.pads ?? []).reduce((n, p) => n + padTargets(p).filter((t) => isOverflowKey(t.key)).length, 0);
  return Math.max(own, fromEngine ?? 0);
}
