// The workspace's one meeting point with the page's store and document
// editing: it reads the selected song in the workspace's own record types
// and writes the view, the cursor and the selection.
import { getApp, setApp, appStore } from "../store";
import { updateDoc } from "../shell/doc";
import type { StepKind } from "../shell/history";
import type { Analysis, PressPoint, SelPress, Song, SongDoc, View } from "../types";
import * as V from "./timeline/view";

export const song = (): Song | null => getApp().song;
export const analysisOf = (): Analysis | null => song()?.analysis ?? null;
export const durationOf = (): number => analysisOf()?.duration ?? 0;

export interface Current {
  doc: SongDoc;
  presses: PressPoint[][];
  analysis: Analysis | null;
}

export function current(): Current | null {
  const s = song();
  return s ? { doc: s.doc, presses: s.presses ?? [], analysis: s.analysis ?? null } : null;
}

// One document edit through the page's undo and autosave.
export function editDoc(edit: (doc: SongDoc) => SongDoc | null | undefined, immediate = true, kind?: StepKind): void {
  updateDoc((d) => edit(d) ?? undefined, immediate, kind);
}

// A whole-document replacement computed from the current document.
export function putDoc(next: SongDoc | null, immediate = true, kind?: StepKind): boolean {
  if (!next) return false;
  editDoc(() => structuredClone(next), immediate, kind);
  return true;
}

export const setSel = (sel: SelPress[]) => setApp({ sel });

export function setView(patch: Partial<View>): void {
  const v = getApp().view;
  const next = { ...v, ...patch };
  const c = V.clampView(next.start, next.span, durationOf());
  setApp({ view: { ...next, ...c } });
}

export const subscribe = appStore.subscribe;
