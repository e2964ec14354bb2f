// The records the page shares with the engine, as JSON reaches the page.
// Only the fields the page reads are typed; a field the engine may leave out
// is optional.
import type { TextKey } from "./texts";
import type { PressKindName } from "./texts/options";

export interface OscArg {
  type: string;
  value: unknown;
}

export interface TargetMsg {
  address: string;
  args?: OscArg[];
  upArgs?: OscArg[];
  kind?: string;
  choices?: unknown;
}

export interface Target {
  id: string;
  kind: string;
  name: string;
  cueId?: string | null;
  address?: string | null;
  args?: OscArg[];
  upArgs?: OscArg[];
  host?: string;
  port?: number;
  key?: string;
  msgs?: TargetMsg[];
  learned?: string;
  ptype?: string;
  piano?: boolean;
}

export interface Swap {
  id: string;
  from: number;
  to: number;
  at?: number[];
  targets: Target[];
}

export interface PadRule {
  source: string;
  min?: number | null;
  max?: number | null;
  bars?: number;
  every?: number;
  skip?: number;
  minGapMs?: number;
  perBar?: number;
  grid?: string;
  levelMin?: number;
  levelMax?: number;
  pattern?: boolean;
  snap?: boolean;
  kinds?: string[];
  ranges?: [number, number][];
  added?: number[];
  removed?: number[];
  pos?: number[];
}

export interface Pad {
  id: string;
  name: string;
  color: string;
  enabled: boolean;
  rule: PadRule;
  mode: string;
  flashMs?: number;
  holdBeats?: number;
  floatFrom?: number;
  floatTo?: number;
  targets: Target[];
  all?: boolean;
  swaps: Swap[];
  spread?: string;
  spreadBars?: number;
}

export interface SongDoc {
  hash: string;
  name: string;
  duration?: number | null;
  bpm?: number | null;
  beatsPerBar?: number | null;
  downbeatShift?: number;
  pads: Pad[];
  path?: string;
  file?: string | null;
  fileSig?: string | null;
}

export interface TempoSeg {
  start: number;
  end: number;
  bpm: number;
  grid: boolean;
  residualMs: number;
}

export interface Beat {
  t: number;
  bar: number;
  n: number;
  s?: number;
}

export interface Hit {
  t: number;
  kind: string;
  s?: number;
  a?: number;
  p?: number;
  b?: number;
}

export interface Section {
  start: number;
  end: number;
  level?: number;
  db?: number;
  kind: string;
}

export interface SongEvent {
  kind: string;
  start: number;
  end: number;
  s?: number;
}

export interface Wave {
  dt?: number;
  peak: number[];
  low: number[];
  mid: number[];
  high: number[];
}

export interface Analysis {
  duration: number;
  bpm: number;
  beatsPerBar?: number;
  tempo?: TempoSeg[];
  beats: Beat[];
  hits: Hit[];
  sections: Section[];
  events?: SongEvent[];
  wave?: Wave | null;
  vocals?: boolean;
}

export interface PressPoint {
  t: number;
  s?: number;
  manual?: boolean;
  ti?: number;
}

export interface JobStatus {
  state: string;
  progress: number;
  error?: string;
}

export interface Song {
  doc: SongDoc;
  analysis: Analysis | null;
  presses: PressPoint[][];
  status?: JobStatus;
}

// The song and the tempo settings an analysis was found with. The engine
// finds the tempo again whenever the document's bpm or bar length changes,
// and the answer differs from the last one by some thousandths of a BPM: the
// analysis shown before it is then not the song's.
export interface AnalysedTempo {
  hash: string;
  bpm: number | null;
  beatsPerBar: number | null;
}

export interface View {
  start: number;
  span: number;
  follow: boolean;
}

// One chosen press: pad index and time in song seconds.
export interface SelPress {
  pi: number;
  t: number;
}

// The Resolume composition as the engine reads it.
export interface CompClip {
  index: number;
  name: string;
  empty?: boolean;
  connected?: boolean;
  piano?: boolean;
  toggle?: boolean;
}
export interface CompFx {
  osc: string;
  name: string;
  bypassed?: boolean;
}
export interface CompLayer {
  index: number;
  name: string;
  clips?: CompClip[];
  effects?: CompFx[];
}
export interface CompGroup {
  index: number;
  name: string;
  effects?: CompFx[];
}
export interface CompColumn {
  index: number;
  name: string;
  connected?: boolean;
}
export interface Composition {
  layers?: CompLayer[];
  groups?: CompGroup[];
  columns?: CompColumn[];
  effects?: CompFx[];
  nParams?: number;
}

// Why a pad's mode was just changed to suit its target, shown for a while.
export interface ModeNote {
  pad: number;
  mode: string;
  why: PressKindName;
  at: number;
}

// What the target picker was opened for: a pad's target (null: a new one),
// a swap's, or the chosen presses'.
export interface PickerRequest {
  pad: number;
  target: number | null;
  swap?: number;
  also?: { pad: number; swap: number }[];
  n?: number;
}

// What a press of an OSC address does in Resolume.
export type PressKind = "trigger" | "piano" | "float";

export interface RecParam {
  address: string;
  ptype: string;
  min?: number | null;
  max?: number | null;
  unit?: string;
  options?: string[];
  piano?: boolean;
  toggle?: boolean;
  exact?: boolean;
  guess?: boolean;
}

export interface Recognition {
  ok: boolean;
  kind: PressKind;
  name: string;
  args: OscArg[];
  upArgs: OscArg[];
  warn: string;
  have: string[];
  param: RecParam;
}

// Where the pads' MIDI keys reach in Resolume.
export interface MidiReach {
  midiOut?: boolean;
  heard?: boolean | null;
  mapped?: Record<string, string[]>;
  port?: string;
  inputs?: string[];
}

// The answer to starting MIDI learning.
export interface MidiLearnAnswer {
  ports?: string[];
  missing?: string[];
  error?: string;
  mapped?: boolean;
}
// A learned key, or the end of waiting for one.
export interface MidiLearned {
  timeout?: boolean;
  name?: string;
  msgs?: TargetMsg[];
  error?: string;
  preset?: string;
  mode?: string;
}
// The Resolume check's status as the engine answers it; the settings window
// reads it field by field.
export interface ResCheckAnswer {
  running?: boolean;
  report?: string;
  progress?: string;
  secs?: number;
  summary?: string;
  rc?: number | null;
  errors?: string[];
  problem?: string;
}

export interface FiredPress {
  ms: number;
  song: string;
  pad: string;
  label: string;
  color: string;
  frame: number;
  tSong: number;
  lateMs: number;
  rec: boolean;
  live: boolean;
}
export interface Placement {
  clip: string;
  folder: string;
  start: number;
  dur: number;
  offset: number;
  here: boolean;
}
export interface SnapshotSong {
  hash: string;
  name: string;
  duration: number | null;
  local: boolean;
  bpm: number | null;
  status: JobStatus;
  placed: Placement[];
  pads: { id: string; n: number }[];
  // Why the song's file refused the document Tavrik holds; null once it is written.
  saveError?: string | null;
}
export interface Settings {
  version: number;
  lang: string;
  arm: boolean;
  when: string;
  liveOsc: boolean;
  latencyMs: number;
  midiOut: boolean;
  midiPort: string;
  resolume: { host: string; restPort: number; oscPort: number; oscFromTc: boolean };
  bpmSync: { on: boolean; everyBars: number };
  keys?: unknown;
  lastSong: string;
  showLanes: string[];
  previewFire: boolean;
  previewOsc: boolean;
  previewClick: boolean;
  listenPads: boolean;
}
export interface TcCue {
  id: string;
  name: string;
  color: string;
  mode: string;
  address: string;
  folderId: string;
  midiKey: string;
  enabled: boolean;
  down?: unknown;
  up?: unknown;
}
export interface EngineSnapshot {
  settings: Settings;
  link: { linked: boolean; tcVer: string; http?: unknown; sv?: unknown; svLoaded?: unknown; ageMs?: number };
  tc: {
    rec: { armed: boolean; midi: boolean; osc: boolean };
    ltc: boolean;
    folder: unknown;
    folderName: string | null;
    songs: { clip: string; folder: string; name: string; audio: string; hash: string | null }[];
    cues: TcCue[];
    outs: unknown[];
  };
  resolume: ResolumeStatus;
  midi: { name: string | null; error: string | null };
  firing: boolean;
  fired: number;
  schedule: { events: number; preview?: boolean };
  songs: SnapshotSong[];
  // The last Listen the program ended because its page went (wall-clock ms).
  listenEnded?: { hash: string; at: number } | null;
}
export interface ResolumeStatus {
  ok: boolean | null;
  host: string;
  port: number;
  layers: number;
  error: string;
}
// A fresh read of Resolume: how it went and what it found.
export interface ResolumeRead {
  ok: boolean | null;
  layers?: number;
  clips?: number;
  ms?: number;
  webOff?: boolean;
  error?: string;
}
export interface Clock {
  running: boolean;
  pos: number;
  fps: number;
  folder: string | null;
  at: number;
  recv: number;
}
export interface AppInfo {
  version: string;
  os: string;
  arch?: string;
  dataDir: string;
  tcPort?: number;
}
export type FileMsg =
  | { kind: "saved" | "opened"; path: string; name: string; at: number }
  // `hash`: the song in view it is about; `at`: when it was said, for a note that goes after a while.
  | { kind: "err"; text: string; path: string; hash: string | null; at?: number }
  | { kind: "audio"; path: string; name: string };
export interface ConfirmRequest {
  title: TextKey;
  text: TextKey;
  values?: Record<string, string | number>;
  ok: TextKey; // filled with `values` too
  danger?: boolean;
  onOk?: () => unknown;
  // A second way to go on, beside the confirming button.
  alt?: TextKey;
  onAlt?: () => unknown;
  onNo?: () => unknown; // cancelled
}
