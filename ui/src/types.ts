// The records the page shares with the engine, as JSON reaches the page.
// Only the fields the page reads are typed; the engine may send more.
import type { TextKey } from "./texts";

export interface OscArg { type: string; value: unknown }
export interface TargetMsg { address: string; args: OscArg[]; upArgs: OscArg[]; kind?: string; choices?: unknown }
export interface Target {
  id: string; kind: string; name: string; cueId?: string; address?: string;
  args: OscArg[]; upArgs: OscArg[]; host: string; port: number; key: string;
  msgs: TargetMsg[]; learned: string; ptype: string; piano: boolean;
}
export interface Swap { id: string; from: number; to: number; at: number[]; targets: Target[] }
export interface PadRule {
  source: string; min: number; max: number; bars?: number; every?: number; skip?: number;
  minGapMs?: number; perBar?: number; grid?: string; levelMin?: number; levelMax?: number;
  pattern?: boolean; snap?: boolean; kinds?: string[]; ranges?: unknown[];
  added?: number[]; removed?: number[]; pos?: number[];
  [k: string]: unknown;
}
export interface Pad {
  id: string; name: string; color: string; enabled: boolean; rule: PadRule;
  mode: string; flashMs: number; holdBeats: number; floatFrom: number; floatTo: number;
  targets: Target[]; all: boolean; swaps: Swap[]; spread: string; spreadBars: number;
}
export interface SongDoc {
  hash: string; name: string; duration: number; bpm: number | null; beatsPerBar: number;
  downbeatShift: number; pads: Pad[]; path: string; file: string; fileSig: string;
}
export interface PressPoint { t: number; s: number; manual: boolean; ti: number }
export interface JobStatus { state: string; progress: number; error: string }
export interface Beat { t: number; bar: number; n: number; s: number }
export interface Section { start: number; end: number; level: number; db: number; kind: string }
export interface Analysis {
  version?: number; duration: number; sr?: number; bpm: number; beatsPerBar: number;
  tempo: { start: number; end: number; bpm: number; grid: boolean; residualMs: number }[];
  beats: Beat[]; hits: { t: number; kind: string; s: number; a?: number; p?: number; b?: number }[];
  sections: Section[]; events: { kind: string; start: number; end: number; s: number }[];
  wave: { dt: number; peak: number[]; low: number[]; mid: number[]; high: number[] };
  tookMs?: number; vocals?: unknown;
}
export interface Song { doc: SongDoc; analysis: Analysis | null; presses: PressPoint[][]; status: JobStatus }

export interface FiredPress {
  ms: number; song: string; pad: string; label: string; color: string; frame: number;
  tSong: number; lateMs: number; rec: boolean; live: boolean;
}
export interface Placement { clip: string; folder: string; start: number; dur: number; offset: number; here: boolean }
export interface SnapshotSong {
  hash: string; name: string; duration: number | null; local: boolean; bpm: number | null;
  status: JobStatus; placed: Placement[]; pads: { id: string; n: number }[];
}
export interface Settings {
  version: number; lang: string; arm: boolean; when: string; liveOsc: boolean; latencyMs: number;
  midiOut: boolean; midiPort: string;
  resolume: { host: string; restPort: number; oscPort: number; oscFromTc: boolean };
  bpmSync: { on: boolean; everyBars: number };
  keys?: unknown; lastSong: string; showLanes: string[]; previewFire: boolean; previewOsc: boolean;
  previewClick: boolean; listenPads: boolean;
}
export interface TcCue {
  id: string; name: string; color: string; mode: string; address: string; folderId: string;
  midiKey: string; enabled: boolean; down?: unknown; up?: unknown;
}
export interface EngineSnapshot {
  settings: Settings;
  link: { linked: boolean; tcVer: string; http?: unknown; sv?: unknown; svLoaded?: unknown; ageMs?: number };
  tc: {
    rec: { armed: boolean; midi: boolean; osc: boolean }; ltc: boolean; folder: unknown; folderName: string | null;
    songs: { clip: string; folder: string; name: string; audio: string; hash: string | null }[];
    cues: TcCue[]; outs: unknown[];
  };
  resolume: { ok: boolean | null; host: string; port: number; layers: number; error: string };
  midi: { name: string | null; error: string | null };
  firing: boolean; fired: number; schedule: { events: number }; songs: SnapshotSong[];
}
export interface Clock { running: boolean; pos: number; fps: number; folder: string | null; at: number; recv: number }
export interface AppInfo { version: string; os: string; arch?: string; dataDir: string; tcPort?: number }
export type FileMsg =
  | { kind: "saved" | "opened"; path: string; name: string; at: number }
  | { kind: "err"; text: string; path: string }
  | { kind: "audio"; path: string; name: string };
export interface ConfirmRequest {
  title: TextKey; text: TextKey; values?: Record<string, string | number>; ok: TextKey; danger?: boolean;
  onOk?: () => unknown;
}
