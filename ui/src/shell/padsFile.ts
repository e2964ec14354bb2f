// Pads files on the page: save, save as, open, and opening audio files.
import { api, quiet } from "../api";
import { host, hosted } from "../bridge";
import { getApp, setApp } from "../store";
import { askConfirm } from "./actions";
import type { FileMsg } from "../types";
import { translate } from "../texts";
import { MISSING_FILE } from "../texts/failures";
import { flushSave, forgetUnsaved, importPadsInto, loadSong, resetHistory, selectSong, updateDoc } from "./doc";
import { baseName } from "./format";
import { sendSettings } from "./settings";
import { docSignature } from "./signature";

const EXT = ".tavrik";
// The engine's text for a file that is not a pads file, said also when it gave none.
const NOT_TAVRIK = "not a Tavrik file";

// The name proposed for a new pads file, without its extension.
export function proposedName(name: string | undefined): string {
  const bare = (name || "pads")
    .replace(/\.[A-Za-z0-9]{2,4}$/, "")
    .replace(/[\\/:*?"<>|]+/g, " ")
    .trim();
  return bare || "pads";
}

export const withExtension = (path: string) => (path.toLowerCase().endsWith(EXT) ? path : path + EXT);

export async function savePadsFile(saveAs: boolean): Promise<string | null> {
  const song = getApp().song;
  if (!song) return null;
  const doc = song.doc;
  let path = !saveAs && doc.file ? doc.file : await api.pickSave(proposedName(doc.name) + EXT);
  if (!path) return null;
  path = withExtension(path);
  const old = { file: doc.file, fileSig: doc.fileSig };
  const hash = doc.hash;
  updateDoc((d) => ({ ...d, file: path!, fileSig: docSignature({ ...d, file: path! }) }), true, "meta");
  await flushSave();
  const r = await api.exportSong(hash, path).catch((e) => ({ ok: false, error: String(e) }));
  if (!r?.ok) {
    if (getApp().song?.doc.hash === hash) updateDoc((d) => ({ ...d, ...old }), true, "meta");
    setApp({ fileMsg: { kind: "err", text: r?.error || "?", path, hash } });
    return null;
  }
  setApp({ fileMsg: { kind: "saved", path, name: baseName(path), at: Date.now() } });
  return path;
}

// A file that did not open is said where it was asked for, for a while, as a saved file is.
const openFailed = (text: string, path: string) =>
  setApp({ fileMsg: { kind: "err", text, path, hash: getApp().hash, at: Date.now() } });

async function firstHash(paths: string[]): Promise<string | null> {
  const r = await quiet(api.openFiles(paths));
  return r?.find((e) => e.hash)?.hash ?? null;
}

export async function openPadsFile(given?: string): Promise<string | null> {
  const path = given || (await api.pickOpen());
  if (!path) return null;
  let file;
  try {
    file = await api.readTavrikFile(path);
  } catch {
    return null;
  }
  if (!file || !file.ok || !file.song) {
    const text = file?.missing ? MISSING_FILE : file?.error || NOT_TAVRIK;
    openFailed(text, path);
    return null;
  }
  const want = file.song;
  // A pads file of another song than the one in view: take its pads into
  // this song, or go to that one, as the user says.
  const view = getApp().song?.doc;
  if (view && want.hash && view.hash !== want.hash) {
    const choice = await askWhichSong({ file: baseName(path), other: want.name || "?", name: view.name || "?" });
    if (choice === null) return null;
    if (choice === "here") return takePadsInto(view.hash, path, want.name || "?");
  }
  let hash: string | null = getApp().s?.songs?.some((x) => x.hash === want.hash) ? want.hash : null;
  if (!hash && want.path) hash = await firstHash([want.path]);
  if (!hash) {
    const asked: FileMsg = { kind: "audio", path, name: want.name };
    setApp({ fileMsg: asked });
    const chosen = await api.pickAudio(translate("file.findAudioTitle", { name: want.name }));
    if (chosen.length) hash = await firstHash([chosen[0]]);
    // A cancelled question leaves no note behind in the songs shown next.
    else if (getApp().fileMsg === asked) setApp({ fileMsg: null });
  }
  if (!hash) return null;
  const before = hash;
  const into = await quiet(importPadsInto(hash, path));
  const imported = into?.answer;
  if (!imported?.ok) {
    openFailed(imported?.missing ? MISSING_FILE : imported?.error || "?", path);
    return null;
  }
  hash = into!.hash;
  forgetUnsaved(before);
  forgetUnsaved(hash);
  setApp({ hash, song: null, pad: 0, cursor: 0, sel: [] });
  sendSettings({ lastSong: hash });
  await loadSong(hash);
  const st = getApp();
  if (st.hash === hash && st.song) {
    updateDoc((d) => ({ ...d, file: path, fileSig: docSignature(d) }), true, "meta");
    resetHistory();
  }
  setApp({ fileMsg: { kind: "opened", path, name: baseName(path), at: Date.now() } });
  return hash;
}

type SongChoice = "here" | "file" | null;
const askWhichSong = (values: Record<string, string>) =>
  new Promise<SongChoice>((resolve) =>
    askConfirm({
      title: "file.otherSongTitle",
      text: "file.otherSong",
      values,
      ok: "file.takePads",
      onOk: () => resolve("here"),
      alt: "file.goToSong",
      onAlt: () => resolve("file"),
      onNo: () => resolve(null),
    }),
  );

// The pads of another song's file, taken into song `hash` (which keeps its
// own tempo, downbeat and pads file); answers the song that took them.
async function takePadsInto(hash: string, path: string, other: string): Promise<string | null> {
  await flushSave();
  const into = await quiet(importPadsInto(hash, path));
  const imported = into?.answer;
  if (!imported?.ok) {
    openFailed(imported?.missing ? MISSING_FILE : imported?.error || "?", path);
    return null;
  }
  forgetUnsaved(into!.hash);
  if (getApp().hash === into!.hash) await loadSong(into!.hash);
  const name = getApp().song?.doc.hash === into!.hash ? getApp().song!.doc.name : other;
  setApp({ songMsg: { text: "songs.padsTaken", values: { other, file: baseName(path), name }, at: Date.now() } });
  return into!.hash;
}

// Without a window the program cancels every dialog, and a file dropped on a
// browser carries no path: the page says where files are opened instead.
async function windowless(): Promise<boolean> {
  return hosted && (await host.windowSize().catch(() => null)) === null;
}

export async function noteIfWindowless(): Promise<void> {
  if (await windowless()) setApp({ songMsg: { text: "songs.openHeadless", at: Date.now() } });
}

export async function openAudioFiles(): Promise<string | null> {
  const paths = await api.pickAudio();
  if (!paths.length) await noteIfWindowless();
  if (!paths.length) return null;
  const hash = await firstHash(paths);
  if (hash) selectSong(hash);
  return hash;
}

// Files dropped on the window: opened, the first one selected.
export async function openDropped(paths: string[]): Promise<void> {
  if (!paths?.length) return;
  const hash = await firstHash(paths);
  if (hash) selectSong(hash);
}
