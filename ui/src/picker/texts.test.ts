import { describe, expect, it } from "vitest";
import { en, vi } from "../texts";
import { pending } from "../texts/pending";

describe("the picker's texts", () => {
  it("leave nothing pending", () => expect(pending).toEqual([]));

  it.each([
    ["tgt.title", "Choose what to press"],
    ["tgt.forPresses", "for {n} chosen presses"],
    ["tgt.search", "Search…"],
    ["tgt.tc", "Tollix cue"],
    ["tgt.res", "Resolume"],
    ["tgt.learn", "MIDI controller"],
    ["tgt.osc", "OSC by hand"],
    ["tgt.midi", "MIDI key only"],
    ["tgt.cancel", "Cancel"],
    ["tgt.use", "Use this target"],
    ["tgt.resRefresh", "Read Resolume again"],
    ["tgt.learnGot", "{name}: {n} things in Resolume"],
    ["tgt.stepOpt", "value {n}"],
    ["tgt.args", "Value on press"],
    ["tgt.upArgs", "Value on let go (Flash)"],
    ["kind.trigger", "Trigger"],
    ["kind.piano", "Piano"],
    ["kind.float", "Float"],
    ["kind.auto", "Set to {mode}: {why}"],
  ])("%s reads %j in English", (key, text) => expect(en[key as keyof typeof en]).toBe(text));

  it("name every run-time key the picker forms", () => {
    const keys = [
      ...["trigger", "piano", "float"].flatMap((k) => [`kind.${k}`, `kind.${k}Hint`, `kind.why.${k}`]),
      ...["tc", "res", "osc", "midi"].map((k) => `tgt.${k}`),
      ...["clip", "event", "hold", "set", "toggle", "range", "step"].map((k) => `tgt.kind.${k}`),
      ...["event", "bool", "range", "choice", "color", "text", "state", "unknown"].map((k) => `ptype.${k}`),
      ...["off", "deaf", "unmapped", "ok"].map((k) => `reach.${k}`),
    ];
    for (const k of keys) expect([k, !!vi[k as keyof typeof vi], !!en[k as keyof typeof en]]).toEqual([k, true, true]);
  });
});
