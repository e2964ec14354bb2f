// The undo record of one song: pure steps, the caller passes the time.
import type { SongDoc } from "../types";

export type StepKind = "type" | "act" | "merge" | "meta";
export interface UndoHistory {
  hash: string | null;
  past: SongDoc[]; // oldest first
  future: SongDoc[];
  lastAt: number; // ms of the last recorded or merged edit
  lastKind: StepKind | null;
}

export const MAX_STEPS = 300;
export const TYPE_JOIN_MS = 1200;

export const emptyHistory = (hash: string | null = null): UndoHistory => ({
  hash,
  past: [],
  future: [],
  lastAt: 0,
  lastKind: null,
});

export const deepCopy = <T>(v: T): T => JSON.parse(JSON.stringify(v));

// Records `old` (the document before the edit) for the song `hash`.
export function record(h: UndoHistory, hash: string, old: SongDoc, kind: StepKind, nowMs: number): UndoHistory {
  // Editing another song discards the previous song's history.
  const cur = h.hash === hash ? h : { ...emptyHistory(hash), lastAt: h.lastAt };
  if (kind === "meta") return cur;
  const joins =
    (kind === "merge" && cur.past.length > 0) ||
    (kind === "type" && cur.lastKind === "type" && nowMs - cur.lastAt < TYPE_JOIN_MS);
  if (joins) return { ...cur, lastAt: nowMs };
  const past = [...cur.past, deepCopy(old)];
  if (past.length > MAX_STEPS) past.shift();
  return { hash, past, future: [], lastAt: nowMs, lastKind: kind };
}

// Moves one document between the stacks; null when there is nothing to take.
export function step(
  h: UndoHistory,
  hash: string | null,
  current: SongDoc,
  dir: "undo" | "redo",
): { history: UndoHistory; doc: SongDoc } | null {
  if (!hash || h.hash !== hash) return null;
  const from = dir === "undo" ? h.past : h.future;
  if (!from.length) return null;
  const taken = from[from.length - 1];
  const rest = from.slice(0, -1);
  const onto = [...(dir === "undo" ? h.future : h.past), deepCopy(current)];
  const history =
    dir === "undo"
      ? { ...h, past: rest, future: onto, lastKind: null }
      : { ...h, past: onto, future: rest, lastKind: null };
  // The association with a pads file is not undone.
  return { history, doc: { ...deepCopy(taken), file: current.file, fileSig: current.fileSig } };
}

// The sizes of the stacks as ↶ and ↷ on song `hash` see them: the history is one song's.
export const stepCounts = (h: UndoHistory, hash: string | null): [number, number] =>
  hash && h.hash === hash ? [h.past.length, h.future.length] : [0, 0];

// The history of song `from` once it became song `to` (its audio file was
// replaced): the same steps, each a document of `to`. A step keeps no length,
// which is the new audio's.
export function movedHistory(h: UndoHistory, from: string, to: string): UndoHistory {
  if (h.hash !== from) return h;
  const moved = ({ duration: _, ...d }: SongDoc): SongDoc => ({ ...d, hash: to });
  return { ...h, hash: to, past: h.past.map(moved), future: h.future.map(moved) };
}

// The engine's MIDI keys (and a pad's default target) taken into the local document.
export function mergeSavedKeys(local: SongDoc, saved: SongDoc | undefined | null): SongDoc {
  const out = deepCopy(local);
  if (!saved || !Array.isArray(saved.pads)) return out;
  out.pads?.forEach((pad, i) => {
    const sp = saved.pads[i];
    if (!sp || sp.id !== pad.id) return;
    const targets = pad.targets ?? [];
    targets.forEach((tg, j) => {
      const st = sp.targets?.[j];
      if (st && st.id === tg.id) tg.key = st.key;
    });
    if (!targets.length && sp.targets?.length) pad.targets = deepCopy(sp.targets);
  });
  return out;
}
