// The label keys of each closed set of options the page shows, so that a
// misspelt option fails to compile instead of showing its key.
import type { TextKey } from "./index";

// The key of `value` in `table`, or `fallback` for a value the table lacks
// (the engine may send one this page does not know yet).
export function keyIn<K extends string>(
  table: Readonly<Record<K, TextKey>>,
  value: string | null | undefined,
  fallback: TextKey,
): TextKey {
  return value != null && Object.hasOwn(table, value) ? table[value as K] : fallback;
}

export type Grid = "any" | "beat" | "eighth" | "sixteenth";
export const GRID_TEXT = {
  any: "grid.any",
  beat: "grid.beat",
  eighth: "grid.eighth",
  sixteenth: "grid.sixteenth",
} as const satisfies Record<Grid, TextKey>;

export type SectionKind = "intro" | "verse" | "build" | "drop" | "break" | "outro";
export const SECTION_TEXT = {
  intro: "sec.intro",
  verse: "sec.verse",
  build: "sec.build",
  drop: "sec.drop",
  break: "sec.break",
  outro: "sec.outro",
} as const satisfies Record<SectionKind, TextKey>;

export type Spread = "turn" | "strength" | "beat" | "bars" | "random";
export const SPREAD_TEXT = {
  turn: "spread.turn",
  strength: "spread.strength",
  beat: "spread.beat",
  bars: "spread.bars",
  random: "spread.random",
} as const satisfies Record<Spread, TextKey>;
export const SPREAD_HINT = {
  turn: "spread.turnHint",
  strength: "spread.strengthHint",
  beat: "spread.beatHint",
  bars: "spread.barsHint",
  random: "spread.randomHint",
} as const satisfies Record<Spread, TextKey>;

export type PadMode = "trigger" | "flash" | "float";
export const PAD_MODE_TEXT = {
  trigger: "pad.trigger",
  flash: "pad.flash",
  float: "pad.float",
} as const satisfies Record<PadMode, TextKey>;
// The kind a mode plays as.
export const MODE_KIND_TEXT = {
  trigger: "kind.trigger",
  flash: "kind.piano",
  float: "kind.float",
} as const satisfies Record<PadMode, TextKey>;

export type PressKindName = "trigger" | "piano" | "float";
export const KIND_TEXT = {
  trigger: "kind.trigger",
  piano: "kind.piano",
  float: "kind.float",
} as const satisfies Record<PressKindName, TextKey>;
export const KIND_HINT = {
  trigger: "kind.triggerHint",
  piano: "kind.pianoHint",
  float: "kind.floatHint",
} as const satisfies Record<PressKindName, TextKey>;
export const KIND_WHY = {
  trigger: "kind.why.trigger",
  piano: "kind.why.piano",
  float: "kind.why.float",
} as const satisfies Record<PressKindName, TextKey>;

export type KindWarnName = "pianoTapped" | "heldTapped" | "floatHeld";
export const KIND_WARN_TEXT = {
  pianoTapped: "kind.warn.pianoTapped",
  heldTapped: "kind.warn.heldTapped",
  floatHeld: "kind.warn.floatHeld",
} as const satisfies Record<KindWarnName, TextKey>;

export type StemName = "kick" | "snare" | "hat" | "bass" | "vocals" | "other";
export const STEM_TEXT = {
  kick: "solo.kick",
  snare: "solo.snare",
  hat: "solo.hat",
  bass: "solo.bass",
  vocals: "solo.vocals",
  other: "solo.other",
} as const satisfies Record<StemName, TextKey>;

export type LaneId = "accent" | "hit" | "kick" | "snare" | "clap" | "hat" | "bass" | "vocal";
export const LANE_TEXT = {
  accent: "lane.accent",
  hit: "lane.hit",
  kick: "lane.kick",
  snare: "lane.snare",
  clap: "lane.clap",
  hat: "lane.hat",
  bass: "lane.bass",
  vocal: "lane.vocal",
} as const satisfies Record<LaneId, TextKey>;

export type SourceId =
  | "phrase"
  | "bar"
  | "beat"
  | "kick"
  | "snareonly"
  | "clap"
  | "snare"
  | "hat"
  | "offbeat"
  | "bass"
  | "vocal"
  | "accent"
  | "hit"
  | "section"
  | "drop"
  | "build"
  | "cut"
  | "break"
  | "fill"
  | "manual";
export const SOURCE_TEXT = {
  phrase: "src.phrase",
  bar: "src.bar",
  beat: "src.beat",
  kick: "src.kick",
  snareonly: "src.snareonly",
  clap: "src.clap",
  snare: "src.snare",
  hat: "src.hat",
  offbeat: "src.offbeat",
  bass: "src.bass",
  vocal: "src.vocal",
  accent: "src.accent",
  hit: "src.hit",
  section: "src.section",
  drop: "src.drop",
  build: "src.build",
  cut: "src.cut",
  break: "src.break",
  fill: "src.fill",
  manual: "src.manual",
} as const satisfies Record<SourceId, TextKey>;

export type SplitKey = "strong" | "medium" | "soft" | "beat1" | "beat3" | "beat24" | "even" | "odd" | "off";
export const SPLIT_TEXT = {
  strong: "split.strong",
  medium: "split.medium",
  soft: "split.soft",
  beat1: "split.beat1",
  beat3: "split.beat3",
  beat24: "split.beat24",
  even: "split.even",
  odd: "split.odd",
  off: "split.off",
} as const satisfies Record<SplitKey, TextKey>;

// The kinds of one message a learned key sends.
export type MsgKind = "clip" | "event" | "hold" | "set" | "toggle" | "range" | "step";
export const MSG_KIND_TEXT = {
  clip: "tgt.kind.clip",
  event: "tgt.kind.event",
  hold: "tgt.kind.hold",
  set: "tgt.kind.set",
  toggle: "tgt.kind.toggle",
  range: "tgt.kind.range",
  step: "tgt.kind.step",
} as const satisfies Record<MsgKind, TextKey>;
export const msgKindKey = (kind: string | null | undefined): TextKey =>
  keyIn(MSG_KIND_TEXT, kind || "event", "tgt.kind.event");

export type PType = "event" | "bool" | "range" | "choice" | "color" | "text" | "state" | "unknown";
export const PTYPE_TEXT = {
  event: "ptype.event",
  bool: "ptype.bool",
  range: "ptype.range",
  choice: "ptype.choice",
  color: "ptype.color",
  text: "ptype.text",
  state: "ptype.state",
  unknown: "ptype.unknown",
} as const satisfies Record<PType, TextKey>;
export const ptypeKey = (ptype: string | null | undefined): TextKey =>
  keyIn(PTYPE_TEXT, ptype || "unknown", "ptype.unknown");

export type OscWarn =
  | "empty"
  | "slash"
  | "chars"
  | "noLayer"
  | "emptyClip"
  | "noColumn"
  | "notComp"
  | "noClip"
  | "noGroup"
  | "noDeck"
  | "noEffect"
  | "guess"
  | "unknown"
  | "text"
  | "readOnly"
  | "color"
  | "fxOn";
export const OSC_WARN_TEXT = {
  empty: "oscid.warn.empty",
  slash: "oscid.warn.slash",
  chars: "oscid.warn.chars",
  noLayer: "oscid.warn.noLayer",
  emptyClip: "oscid.warn.emptyClip",
  noColumn: "oscid.warn.noColumn",
  notComp: "oscid.warn.notComp",
  noClip: "oscid.warn.noClip",
  noGroup: "oscid.warn.noGroup",
  noDeck: "oscid.warn.noDeck",
  noEffect: "oscid.warn.noEffect",
  guess: "oscid.warn.guess",
  unknown: "oscid.warn.unknown",
  text: "oscid.warn.text",
  readOnly: "oscid.warn.readOnly",
  color: "oscid.warn.color",
  fxOn: "oscid.warn.fxOn",
} as const satisfies Record<OscWarn, TextKey>;
export const oscWarnKey = (code: string): TextKey => keyIn(OSC_WARN_TEXT, code, "oscid.warn.unknown");

export type ReachFateName = "off" | "deaf" | "unmapped" | "ok";
export const REACH_TEXT = {
  off: "reach.off",
  deaf: "reach.deaf",
  unmapped: "reach.unmapped",
  ok: "reach.ok",
} as const satisfies Record<ReachFateName, TextKey>;

export type PickerTab = "tc" | "res" | "learn" | "osc" | "midi";
export const TAB_TEXT = {
  tc: "tgt.tc",
  res: "tgt.res",
  learn: "tgt.learn",
  osc: "tgt.osc",
  midi: "tgt.midi",
} as const satisfies Record<PickerTab, TextKey>;
