// The records of the song workspace, as the engine sends them (only the
// fields the workspace reads or writes).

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
