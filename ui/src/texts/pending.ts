// Keys whose texts are not written yet, in table order. Their rows hold empty
// texts, so the lookup falls back to the key; the table test expects every
// other key to have both texts. Take a key out once both texts are written.
import type { TextKey } from "./index";

export const pending: readonly TextKey[] = [
  // pad
  // split
  // spread
  // song
  // solo
  // sel
  // pads
  // lane
  // sec
  // sets
  // stems
  // tgt
  "tgt.learn",
  "tgt.learnHint",
  "tgt.learnStart",
  "tgt.learnWait",
  "tgt.learnGot",
  "tgt.kind.clip",
  "tgt.kind.event",
  "tgt.kind.hold",
  "tgt.kind.set",
  "tgt.kind.toggle",
  "tgt.kind.range",
  "tgt.kind.step",
  "tgt.stepHint",
  "tgt.stepOpt",
  "tgt.params",
  "tgt.comp",
  "tgt.group",
  "tgt.nParams",
  "tgt.resHint",
  "tgt.fxIsOn",
  "tgt.title",
  "tgt.forPresses",
  "tgt.tc",
  "tgt.res",
  "tgt.osc",
  "tgt.midi",
  "tgt.midiHint",
  "tgt.tcHint",
  "tgt.clip",
  "tgt.column",
  "tgt.layerFx",
  "tgt.compFx",
  "tgt.opacity",
  "tgt.fxOn",
  "tgt.address",
  "tgt.args",
  "tgt.upArgs",
  "tgt.host",
  "tgt.port",
  "tgt.use",
  "tgt.cancel",
  "tgt.search",
  "tgt.playing",
  // oscid
  "oscid.exact",
  "oscid.rule",
  // kind
  "kind.trigger",
  "kind.piano",
  "kind.float",
  "kind.triggerHint",
  "kind.pianoHint",
  "kind.floatHint",
  "kind.auto",
  "kind.why.trigger",
  "kind.why.piano",
  "kind.why.float",
  // ptype
  "ptype.event",
  "ptype.bool",
  "ptype.range",
  "ptype.choice",
  "ptype.choiceN",
  "ptype.color",
  "ptype.text",
  "ptype.state",
  "ptype.unknown",
  "ptype.pianoClip",
  "ptype.toggleClip",
  // press
  // src
  // grid
];
