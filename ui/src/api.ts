// The command table: every view calls the engine only through `api`.
import { host, invokeCommand as call } from "./bridge";
import { readInParts, readSong, type PartAsks, type Presses, type SongAsks, type SongParts } from "./songRead";
import type {
  AppInfo,
  Composition,
  EngineSnapshot,
  MidiLearnAnswer,
  MidiReach,
  Pad,
  PressPoint,
  Recognition,
  ResCheckAnswer,
  ResolumeRead,
  Song,
  SongDoc,
  Target,
} from "./types";

// `missing`: a pads file's reading failed because nothing is at the path.
// `replacedBy`: the song moved to its audio file's new content under that id, its pads carried.
type Ok = { ok: boolean; error?: string; missing?: boolean; replacedBy?: string };
const bool = (v: unknown) => v === true;

const songAsks: SongAsks = {
  head: (hash) => call<Song & { parts?: SongParts }>("get_song", { hash, parts: true }),
  part: (hash, stamp, p) => call<unknown[]>("get_song_part", { hash, stamp, ...p }),
  whole: (hash) => call<Song>("get_song", { hash }),
};
const pressAsks: PartAsks<Presses> = {
  head: (hash) => call<Presses & { parts?: SongParts }>("get_presses", { hash, parts: true }),
  part: songAsks.part,
  whole: async (hash) => {
    const presses = await call<PressPoint[][] | null>("get_presses", { hash });
    return presses && { presses };
  },
};
type DocRead = Presses & { doc: SongDoc };
const docAsks: PartAsks<DocRead> = {
  head: (hash) => call<DocRead & { parts?: SongParts }>("get_doc", { hash, parts: true }),
  part: songAsks.part,
  whole: (hash) => call<DocRead>("get_doc", { hash }),
};

export const api = {
  state: () => call<EngineSnapshot>("get_state"),
  // The song as get_song answers it; a long one is read in pieces.
  song: (hash: string) => readSong(hash, songAsks),
  // The song's pads and presses; a long song's presses come in pieces.
  doc: (hash: string) => readInParts(hash, docAsks),
  // The pads' presses; a long song's come in pieces.
  presses: async (hash: string) => (await readInParts(hash, pressAsks))?.presses ?? null,
  setSettings: (patch: Record<string, unknown>) => call("set_settings", { patch }),
  saveSong: (doc: SongDoc) => call<Ok & { doc?: SongDoc; overflowKeyTargets?: number }>("save_song", { doc }),
  openFiles: (paths: string[]) => call<{ path: string; hash?: string; error?: string }[]>("open_files", { paths }),
  reanalyze: (hash: string) => call("reanalyze", { hash }),
  removeSong: (hash: string) => call<Ok>("remove_song", { hash }),
  resRefresh: () => call<{ status: ResolumeRead; comp: Composition | null }>("resolume_refresh"),
  resComp: () => call<{ status?: ResolumeRead; comp: Composition | null }>("resolume_comp"),
  resWatch: (on: boolean) => call("resolume_watch", { on: bool(on) }),
  resPrefs: () => call<ResPrefs>("resolume_prefs"),
  resCheckStart: (all: boolean) => call<Ok & { report?: string }>("res_check_start", { all: bool(all) }),
  resCheckStatus: () => call<ResCheckAnswer>("res_check_status"),
  resCheckStop: () => call("res_check_stop"),
  openPath: (path: string) => call("open_path", { path }),
  testTarget: (target: Target, flashMs?: number | null, pad?: Pad | null) =>
    call<{ sent: number }>("test_target", { target, flashMs: flashMs ?? null, pad: pad ?? null }),
  recognizeOsc: (address?: string) => call<Recognition | null>("recognize_osc", { address: address ?? "" }),
  resParams: (node: string) => call<{ name: string; kind: string; param: unknown }[]>("resolume_params", { node }),
  midiPorts: () => call<string[]>("midi_ports"),
  midiLearn: (on: boolean) => call<MidiLearnAnswer>("midi_learn", { on: bool(on) }),
  midiReach: () => call<MidiReach | null>("midi_reach"),
  // The whole preview, or the part of `count` samples from sample `first`.
  previewAudio: (hash: string, part?: { first: number; count: number }) =>
    call<ArrayBuffer>("preview_audio", part ? { hash, first: part.first, count: part.count } : { hash }),
  stemsStatus: (hash: string) => call<StemsStatus>("stems_status", { hash }),
  stemsMake: (hash: string) => call<StemsStatus>("stems_make", { hash }),
  stemAudio: (hash: string, name: string, part?: { first: number; count: number }) =>
    call<ArrayBuffer>("stem_audio", part ? { hash, name, first: part.first, count: part.count } : { hash, name }),
  padPreset: (name: string) => call<Pad[]>("pad_preset", { name }),
  // `along`: the position corrects the one told at this start, which goes on.
  previewSet: (
    hash: string,
    playing: boolean,
    t: number,
    fire: boolean,
    from: number | null,
    along = false,
    still = false,
  ) =>
    call("preview_set", {
      hash,
      playing: bool(playing),
      t: typeof t === "number" && !Number.isNaN(t) ? t : 0,
      fire: bool(fire),
      from: typeof from === "number" ? from : null,
      along: bool(along),
      // The output stands still: the engine holds the position at t until told where it goes on.
      still: bool(still),
      // Wall-clock ms, so that the engine adds the time the command took to arrive. Date.now() reads
      // the system clock the engine reads; performance.timeOrigin can stand tens of ms off it.
      sentAt: Date.now(),
    }),
  info: () => call<AppInfo>("app_info"),
  exportSong: (hash: string, path: string) => call<Ok>("export_song", { hash, path }),
  importPads: (hash: string, path: string) => call<Ok>("import_pads", { hash, path }),
  readTavrikFile: (path: string) =>
    call<Ok & { song?: { hash: string; path: string; name: string } }>("read_tavrik", { path }),
  pickAudio,
  pickSave,
  pickOpen,
};

export interface StemsStatus {
  state: string;
  progress: number;
  error: string;
}
export interface ResPrefs {
  app?: string;
  version?: string;
  oscIn?: { on: boolean; port: number };
  oscOut?: unknown;
  web?: { on: boolean; port: number };
  sendTo?: { host: string; port: number };
  known?: unknown;
}

// ---- pickers; an automation script answers them through __TAVRIK_PICK__ ----

export interface PickHook {
  audio?: string | string[] | false | null | Promise<string | string[] | false | null>;
  save?: string | null;
  open?: string | null;
}
declare global {
  interface Window {
    __TAVRIK_PICK__?: PickHook;
  }
}
const hook = (): PickHook | undefined => (typeof window !== "undefined" ? window.__TAVRIK_PICK__ : undefined);

export const AUDIO_EXTENSIONS = ["wav", "mp3", "aif", "aiff", "flac", "m4a", "aac", "mp4", "mov", "ogg", "caf"];

async function pickAudio(title?: string): Promise<string[]> {
  const h = hook();
  if (h && "audio" in h) {
    // A script may answer later, with a promise, to hold the question open.
    const a = await h.audio;
    return !a ? [] : Array.isArray(a) ? a : [a];
  }
  const r = await host
    .open({ title, multiple: true, filters: [{ name: "Audio / Video", extensions: AUDIO_EXTENSIONS }] })
    .catch(() => null);
  return r == null ? [] : Array.isArray(r) ? r : [r];
}

async function pickSave(defaultPath: string): Promise<string | null> {
  const h = hook();
  if (h && "save" in h) return h.save || null;
  const r = await host.save({ defaultPath, filters: [{ name: "Tavrik", extensions: ["tavrik"] }] }).catch(() => null);
  return typeof r === "string" ? r : null;
}

async function pickOpen(): Promise<string | null> {
  const h = hook();
  if (h && "open" in h) return h.open || null;
  const r = await host
    .open({ multiple: false, filters: [{ name: "Tavrik", extensions: ["tavrik", "json"] }] })
    .catch(() => null);
  if (Array.isArray(r)) return r[0] ?? null;
  return typeof r === "string" ? r : null;
}

// A read that fails answers null, so views keep what they showed.
export async function quiet<T>(p: Promise<T | null>): Promise<T | null> {
  try {
    return await p;
  } catch {
    return null;
  }
}
