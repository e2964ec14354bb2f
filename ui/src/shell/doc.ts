// Song selection and the song-document editing core: `updateDoc` with its
// undo history and autosave. Every asynchronous step checks, after each
// answer, that the same song is still selected before writing.
import { api, quiet } from "../api";
import { appStore, getApp, setApp } from "../store";
import type { SongDoc } from "../types";
import { deepCopy, emptyHistory, mergeSavedKeys, record, step, type StepKind } from "./history";
import { sendSettings } from "./settings";

let history = emptyHistory();
export const undoHistory = () => history;

// Autosave state.
let timer: ReturnType<typeof setTimeout> | null = null;
let savePending = false;
let saving = false;
let saveAgain = false;
const TYPE_SAVE_DELAY_MS = 180;

export const autosaveBusy = () => savePending || saving;

export function selectSong(hash: string | null | undefined): void {
  if (!hash) return;
  const st = getApp();
  if (st.hash === hash && st.song) return;
  setApp({ hash, song: null, pad: 0, cursor: 0, sel: [] });
  void loadSong(hash);
  sendSettings({ lastSong: hash });
}

export async function loadSong(hash: string): Promise<void> {
  const asked = getApp().song;
  const answer = await quiet(api.song(hash));
  if (!answer || !answer.doc || getApp().hash !== hash) return;
  // Another load or an edit changed the song while this one was asked for:
  // the page's document wins over the older answer.
  const now = getApp().song;
  const doc = now && now !== asked && now.doc?.hash === hash ? now.doc : answer.doc;
  const d = answer.analysis?.duration || answer.doc.duration || 30;
  const old = getApp().view;
  setApp({
    song: { ...answer, doc },
    view: { follow: old.follow, start: 0, span: Math.min(Math.max(8, old.span || 30), Math.max(8, d)) },
  });
  const stems = await quiet(api.stemsStatus(hash));
  if (!stems || getApp().hash !== hash) return;
  setApp({ stems: { ...getApp().stems, [hash]: stems } });
  if (getApp().solo.length && stems.state === "none" && !stems.error) {
    const made = await quiet(api.stemsMake(hash));
    if (made) setApp({ stems: { ...getApp().stems, [hash]: made } });
  }
}

export async function refreshDoc(): Promise<void> {
  const hash = getApp().hash;
  if (!hash) return;
  const answer = await quiet(api.doc(hash));
  const st = getApp();
  if (!answer || st.hash !== hash || !st.song) return;
  setApp({
    song: {
      ...st.song,
      presses: answer.presses ?? st.song.presses,
      doc: autosaveBusy() ? st.song.doc : (answer.doc ?? st.song.doc),
    },
  });
}

function restartSave(immediate: boolean) {
  if (timer) clearTimeout(timer);
  savePending = true;
  timer = setTimeout(
    () => {
      timer = null;
      void saveDocNow();
    },
    immediate ? 0 : TYPE_SAVE_DELAY_MS,
  );
}

// The only way a view changes the selected song's document. `edit` gets a
// deep copy and returns the new document, or nothing to change nothing.
export function updateDoc(
  edit: (doc: SongDoc) => SongDoc | undefined | void,
  immediate = false,
  kind?: StepKind,
): void {
  const st = getApp();
  if (!st.song || !st.hash) return;
  const next = edit(deepCopy(st.song.doc));
  if (!next) return;
  history = record(history, st.hash, st.song.doc, kind ?? (immediate ? "act" : "type"), Date.now());
  setApp({ song: { ...st.song, doc: next }, histN: [history.past.length, history.future.length] });
  restartSave(immediate);
}

function restore(dir: "undo" | "redo"): boolean {
  const st = getApp();
  if (!st.song) return false;
  const r = step(history, st.hash, st.song.doc, dir);
  if (!r) return false;
  history = r.history;
  setApp({ song: { ...st.song, doc: r.doc }, sel: [], histN: [history.past.length, history.future.length] });
  restartSave(true);
  return true;
}

export const undo = () => restore("undo");
export const redo = () => restore("redo");

export function resetHistory(): void {
  history = emptyHistory(getApp().hash);
  setApp({ histN: [0, 0] });
}

export async function saveDocNow(): Promise<void> {
  savePending = false;
  if (saving) {
    saveAgain = true;
    return;
  }
  saving = true;
  try {
    const st = getApp();
    if (!st.song) return;
    const hash = st.song.doc.hash;
    const answer = await api.saveSong(st.song.doc);
    if (answer?.ok && getApp().hash === hash) {
      const now = getApp();
      if (!saveAgain && now.song) setApp({ song: { ...now.song, doc: mergeSavedKeys(now.song.doc, answer.doc) } });
      const presses = await quiet(api.presses(hash));
      const later = getApp();
      if (presses && later.hash === hash && later.song) setApp({ song: { ...later.song, presses } });
    }
  } catch {
    // A failed save leaves the edited document as it is; the next edit saves it again.
  } finally {
    saving = false;
    if (saveAgain) {
      saveAgain = false;
      void saveDocNow();
    }
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function flushSave(): Promise<void> {
  if (timer) {
    clearTimeout(timer);
    timer = null;
  }
  if (savePending) await saveDocNow();
  for (let i = 0; i < 100 && saving; i++) await sleep(20);
}

// Test seam: forget the history and autosave state.
export function resetDocState(): void {
  history = emptyHistory();
  if (timer) clearTimeout(timer);
  timer = null;
  savePending = saving = saveAgain = false;
  appStore.setState({ histN: [0, 0] });
}
