// Song selection and the song-document editing core: `updateDoc` with its
// undo history and autosave. Every asynchronous step checks, after each
// answer, that the same song is still selected before writing.
import { api, quiet } from "../api";
import { analysedTempoOf } from "./analysedTempo";
import { appStore, getApp, setApp } from "../store";
import type { SongDoc } from "../types";
import {
  deepCopy,
  emptyHistory,
  mergeSavedKeys,
  movedHistory,
  record,
  step,
  stepCounts,
  type StepKind,
} from "./history";
import { refusalIsFinal, retryDelayMs, saveErrorText } from "./saveRetry";
import { sendSettings } from "./settings";

let history = emptyHistory();
export const undoHistory = () => history;

// ↶ and ↷ show what they would do on the song in view.
appStore.subscribe((st, prev) => {
  if (st.hash === prev.hash) return;
  const n = stepCounts(history, st.hash);
  if (n[0] !== st.histN[0] || n[1] !== st.histN[1]) setApp({ histN: n });
});

// A song whose audio file was replaced goes on as its new content, with its history.
function moveHistory(from: string, to: string): void {
  history = movedHistory(history, from, to);
  setApp({ histN: stepCounts(history, getApp().hash) });
}

// Autosave state.
let timer: ReturnType<typeof setTimeout> | null = null;
let savePending = false;
let saving = false;
let saveAgain = false;
const TYPE_SAVE_DELAY_MS = 180;

// Edited documents the engine has not confirmed stored, by song: a refused or
// lost save is sent again after a pause that grows, at the next edit and
// after a reconnect, until the engine takes it.
const unsaved = new Map<string, SongDoc>();
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let failures = 0;
// Edits waiting under a song that are only copies of an edit of the song it
// moved from (new song -> old song). A later edit of the old song, sent before
// the page went over, replaces such a copy: it is newer. An edit made on the
// new song itself ends the mark.
const movedCopies = new Map<string, string>();

// Puts an edit of `hash` under the song `to` it moved to, unless `to` holds an
// edit of its own; whether it did.
function moveEdit(hash: string, doc: SongDoc, to: string): boolean {
  if (unsaved.has(to) && movedCopies.get(to) !== hash) return false;
  unsaved.set(to, movedEdit(doc, to));
  movedCopies.set(to, hash);
  return true;
}

export const autosaveBusy = () => savePending || saving || unsaved.has(getApp().hash ?? "");

// The document the engine last stored of each song from this page, numbered
// in the order the stores were answered. A read of a song asked before a store
// and answered after it may hold the older document: the stored one wins.
let storedN = 0;
const stored = new Map<string, { n: number; doc: SongDoc }>();
export const storesSoFar = () => storedN;
function storedSince(hash: string, asked: number): SongDoc | undefined {
  const s = stored.get(hash);
  return s && s.n > asked ? s.doc : undefined;
}

// Answers the load of the song, when it starts one.
export function selectSong(hash: string | null | undefined): Promise<void> | undefined {
  if (!hash) return;
  const st = getApp();
  if (st.hash === hash && st.song) return;
  setApp({ hash, song: null, pad: 0, cursor: 0, sel: [] });
  const loaded = loadSong(hash);
  sendSettings({ lastSong: hash });
  return loaded;
}

// Loads are numbered as they are asked; the song a load put in place keeps its number.
let loadsAsked = 0;
const putByLoad = new WeakMap<object, number>();
// Reads of a song under way, by song: a long song's read takes seconds and
// tens of MB, so a second one for the same state is not asked.
const reading = new Map<string, number>();
export const songReading = (hash: string) => (reading.get(hash) ?? 0) > 0;

export async function loadSong(hash: string): Promise<void> {
  reading.set(hash, (reading.get(hash) ?? 0) + 1);
  try {
    await readSong(hash);
  } finally {
    const n = (reading.get(hash) ?? 1) - 1;
    if (n > 0) reading.set(hash, n);
    else reading.delete(hash);
  }
}

async function readSong(hash: string): Promise<void> {
  const mine = ++loadsAsked;
  const asked = getApp().song;
  const askedN = storesSoFar();
  const answer = await quiet(api.song(hash));
  if (!answer || !answer.doc || getApp().hash !== hash) return;
  const now = getApp().song;
  // A load asked later was answered first: this answer is the older one.
  if (now && (putByLoad.get(now) ?? 0) > mine) return;
  // An edit changed the song while this load was asked for, or an edit of it is
  // still to be stored, or was stored meanwhile: the page's document wins over
  // the answer. A song an earlier load put in place holds an older read.
  const byOlderLoad = now !== null && putByLoad.has(now);
  const doc =
    unsaved.get(hash) ??
    storedSince(hash, askedN) ??
    (now && now !== asked && !byOlderLoad && now.doc?.hash === hash ? now.doc : answer.doc);
  const d = answer.analysis?.duration || answer.doc.duration || 30;
  const old = getApp().view;
  setApp({
    song: { ...answer, doc },
    analysedTempo: analysedTempoOf(answer),
    view: { follow: old.follow, start: 0, span: Math.min(Math.max(8, old.span || 30), Math.max(8, d)) },
  });
  putByLoad.set(getApp().song!, mine);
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
  const askedN = storesSoFar();
  const answer = await quiet(api.doc(hash));
  const st = getApp();
  if (!answer || st.hash !== hash || !st.song) return;
  setApp({
    song: {
      ...st.song,
      presses: answer.presses ?? st.song.presses,
      doc: docAfterRead(hash, askedN, answer.doc, st.song.doc),
    },
  });
}

// The document to show after a read of song `hash` asked when `askedN`
// stores were answered: the page's own while an edit is on its way, or when
// a store was answered since the read was asked.
export function docAfterRead(hash: string, askedN: number, read: SongDoc | undefined, shown: SongDoc): SongDoc {
  if (autosaveBusy() || storedSince(hash, askedN)) return shown;
  return read ?? shown;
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
  setApp({ song: { ...st.song, doc: next }, histN: stepCounts(history, st.hash) });
  unsaved.set(next.hash, next);
  movedCopies.delete(next.hash);
  restartSave(immediate);
}

function restore(dir: "undo" | "redo"): boolean {
  const st = getApp();
  if (!st.song) return false;
  const r = step(history, st.hash, st.song.doc, dir);
  if (!r) return false;
  history = r.history;
  setApp({ song: { ...st.song, doc: r.doc }, sel: [], histN: stepCounts(history, st.hash) });
  unsaved.set(r.doc.hash, r.doc);
  movedCopies.delete(r.doc.hash);
  restartSave(true);
  return true;
}

export const undo = () => restore("undo");
export const redo = () => restore("redo");

export function resetHistory(): void {
  history = emptyHistory(getApp().hash);
  setApp({ histN: [0, 0] });
}

function noteUnsaved(hash: string, error: string | null): void {
  const was = getApp().unsaved;
  if (error === null ? !(hash in was) : was[hash] === error) return;
  const next = { ...was };
  if (error === null) delete next[hash];
  else next[hash] = error;
  setApp({ unsaved: next });
}

// Sends one song's document; whether the engine stored it.
async function storeDoc(hash: string, doc: SongDoc): Promise<boolean> {
  let answer: Awaited<ReturnType<typeof api.saveSong>>;
  try {
    answer = await api.saveSong(doc);
  } catch (e) {
    noteUnsaved(hash, saveErrorText(e));
    return false;
  }
  if (answer && answer.ok === false) {
    if (answer.replacedBy && answer.replacedBy !== hash) return storeMoved(hash, doc, answer.replacedBy);
    const error = answer.error || "?";
    if (refusalIsFinal(error)) {
      if (unsaved.get(hash) === doc) unsaved.delete(hash);
      noteUnsaved(hash, null);
      return true;
    }
    noteUnsaved(hash, error);
    return false;
  }
  // A later edit of the song is still to be sent.
  if (unsaved.get(hash) === doc) unsaved.delete(hash);
  noteUnsaved(hash, null);
  stored.set(hash, { n: ++storedN, doc: answer?.doc ? mergeSavedKeys(doc, answer.doc) : doc });
  if (!answer) return true; // no engine behind the page
  if (typeof answer.overflowKeyTargets === "number")
    setApp({ sharedKeyN: { ...getApp().sharedKeyN, [hash]: answer.overflowKeyTargets } });
  if (getApp().hash !== hash) return true;
  const now = getApp();
  if (!saveAgain && !unsaved.has(hash) && now.song)
    setApp({ song: { ...now.song, doc: mergeSavedKeys(now.song.doc, answer.doc) } });
  const presses = await quiet(api.presses(hash));
  const later = getApp();
  if (presses && later.hash === hash && later.song) setApp({ song: { ...later.song, presses } });
  return true;
}

// An edit of a song's pads on the song that took them with its audio file's
// new content. Its length, tempo and beat are that content's, as the engine
// made the song: a length of 0 keeps the engine's, and it has no tempo set by
// hand, 4 beats a bar and no shift.
const movedEdit = (doc: SongDoc, to: string): SongDoc => ({
  ...doc,
  hash: to,
  duration: 0,
  bpm: null,
  beatsPerBar: 4,
  downbeatShift: 0,
});

// The song moved to its audio file's new content, pads and all, while its
// edit was on the way: the edit goes there (or a later one of the old song,
// made while it was on the way), unless the new song has one of its own
// already. The page shows the new song with the edit before the edit is
// stored, so that no answer read before the store puts the older document back.
async function storeMoved(hash: string, doc: SongDoc, to: string): Promise<boolean> {
  moveHistory(hash, to);
  // An edit of the old song still waiting is newer than the refused one and
  // than any copy already taken along; the refused one is not.
  const waiting = unsaved.get(hash);
  unsaved.delete(hash);
  noteUnsaved(hash, null);
  if (waiting) moveEdit(hash, waiting, to);
  else if (!unsaved.has(to)) moveEdit(hash, doc, to);
  const st = getApp();
  if (st.hash === hash) await showMoved(hash, to);
  else if (st.hash === to && !st.song) await loadSong(to);
  else if (st.hash === to && st.song) setApp({ song: { ...st.song, doc: unsaved.get(to)! } });
  return storeDoc(to, unsaved.get(to)!);
}

// A song that moved to its audio file's new content: the page shows the new
// one, and the history goes with the pads when they went along. So does an
// edit of them not stored yet: the engine copied them as it had them, and a
// later edit would otherwise be made on that older copy.
export function followMove(hash: string, to: string, padsCarried = true): void {
  if (padsCarried) moveHistory(hash, to);
  const doc = unsaved.get(hash);
  if (padsCarried && doc && moveEdit(hash, doc, to)) {
    unsaved.delete(hash);
    noteUnsaved(hash, null);
    restartSave(true);
  }
  if (getApp().hash !== hash) return;
  if (padsCarried) void showMoved(hash, to);
  else selectSong(to);
}

// The page goes from the song in view to the one that took its pads, and
// shows them at once while the new song is read: the pad editor stays, so a
// name being typed, and the field's focus, go on under the new song. The old
// audio's analysis and presses are not the new one's, so none is shown meanwhile.
function showMoved(from: string, to: string): Promise<void> | undefined {
  const st = getApp();
  if (st.hash !== from || !st.song || st.song.doc.hash !== from) return selectSong(to);
  const doc = unsaved.get(to) ?? movedEdit(st.song.doc, to);
  const status = st.s?.songs?.find((x) => x.hash === to)?.status;
  setApp({ hash: to, song: { doc, analysis: null, presses: doc.pads.map(() => []), status }, sel: [] });
  sendSettings({ lastSong: to });
  return loadSong(to);
}

// Imports a pads file into a song, or into the song it moved to meanwhile:
// the engine's answer and the song that took the pads.
export async function importPadsInto(hash: string, path: string) {
  let answer = await api.importPads(hash, path);
  if (answer && !answer.ok && answer.replacedBy && answer.replacedBy !== hash) {
    followMove(hash, answer.replacedBy);
    hash = answer.replacedBy;
    answer = await api.importPads(hash, path);
  }
  return { answer, hash };
}

function scheduleRetry(allStored: boolean): void {
  if (retryTimer) clearTimeout(retryTimer);
  retryTimer = null;
  if (allStored || !unsaved.size) {
    failures = 0;
    return;
  }
  failures++;
  retryTimer = setTimeout(() => {
    retryTimer = null;
    void saveDocNow();
  }, retryDelayMs(failures));
}

export async function saveDocNow(): Promise<void> {
  savePending = false;
  if (saving) {
    saveAgain = true;
    return;
  }
  saving = true;
  let allStored = true;
  try {
    // Each song's newest edit as it is when its turn comes: an earlier store
    // may have moved, replaced or stored it meanwhile.
    for (const hash of [...unsaved.keys()]) {
      const doc = unsaved.get(hash);
      if (doc) allStored = (await storeDoc(hash, doc)) && allStored;
    }
  } finally {
    saving = false;
    if (saveAgain) {
      saveAgain = false;
      void saveDocNow();
    } else {
      scheduleRetry(allStored);
    }
  }
}

// After a reconnect: what the program did not get is sent again at once.
export function resendUnsaved(): void {
  if (!unsaved.size) return;
  failures = 0;
  void saveDocNow();
}

// A document that replaced the song's in the engine (an import) makes an edit still waiting void.
export function forgetUnsaved(hash: string): void {
  unsaved.delete(hash);
  noteUnsaved(hash, null);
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
  if (retryTimer) clearTimeout(retryTimer);
  timer = retryTimer = null;
  savePending = saving = saveAgain = false;
  unsaved.clear();
  movedCopies.clear();
  stored.clear();
  failures = 0;
  appStore.setState({ histN: [0, 0], unsaved: {} });
}
