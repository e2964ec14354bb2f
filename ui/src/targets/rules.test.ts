import { describe, expect, it } from "vitest";
import type { Pad, Target } from "../types";
import { midiKeyText } from "./targets";
import {
  modeAfterTarget,
  oscNote,
  pressKindFor,
  rangeText,
  rangeValueText,
  targetNote,
  targetPressKind,
  wantedKind,
} from "./kinds";
import {
  normalizeOscAddress,
  recognitionFine,
  recognizeAddressLocally,
  targetFromAddress,
  optionsText,
  haveText,
} from "./recognize";
import { padUnreachable, reachFate, reachValues, tcOutMissing, type MidiReach } from "./reach";
import { takeOver, typedValue, retyped, portFrom, startCandidate } from "./oscForm";

const int = (value: number) => ({ type: "int", value });
const float = (value: number) => ({ type: "float", value });

const tg = (p: Partial<Target>): Target => ({
  id: "t1",
  kind: "osc",
  name: "",
  args: [],
  upArgs: [],
  host: "",
  port: 0,
  key: "",
  msgs: [],
  learned: "",
  ptype: "",
  piano: false,
  ...p,
});

describe("normalizeOscAddress", () => {
  it.each([
    ["  /Composition/Layers/1/Video/Opacity ", "/composition/layers/1/video/opacity"],
    ["/COMPOSITION/tempocontroller/tempo", "/composition/tempocontroller/tempo"],
    ["/foo/Bar", "/foo/Bar"],
    ["  /foo/Bar  ", "/foo/Bar"],
    ["/Compositionx/A", "/Compositionx/A"],
    ["", ""],
  ])("%j → %j", (a, want) => expect(normalizeOscAddress(a)).toBe(want));
});

describe("local recognition", () => {
  it.each([
    // address, ok, kind, args, upArgs, ptype, warn, name
    ["/composition/layers/2/clips/3/connect", true, "trigger", [int(1)], [int(0)], "event", "", "clips · 3 · connect"],
    ["/composition/layers/1/clips/1/connect", true, "trigger", [int(1)], [int(0)], "event", "", "clips · 1 · connect"],
    [
      "/composition/selectedclip/connect",
      true,
      "trigger",
      [int(1)],
      [int(0)],
      "event",
      "",
      "composition · selectedclip · connect",
    ],
    ["/composition/columns/4/connect", true, "trigger", [int(1)], [int(0)], "event", "", "columns · 4 · connect"],
    [
      "/composition/layers/1/video/effects/blur/bypassed",
      true,
      "piano",
      [int(0)],
      [int(1)],
      "bool",
      "",
      "effects · blur · bypassed",
    ],
    [
      "/composition/video/effects/strobe2/bypassed",
      true,
      "piano",
      [int(0)],
      [int(1)],
      "bool",
      "",
      "effects · strobe2 · bypassed",
    ],
    ["/composition/layers/3/bypassed", true, "piano", [int(1)], [int(0)], "bool", "", "layers · 3 · bypassed"],
    ["/composition/layers/3/solo", true, "piano", [int(1)], [int(0)], "bool", "", "layers · 3 · solo"],
    ["/Composition/Layers/1/Video/Opacity", true, "float", [float(1)], [float(0)], "range", "", "1 · video · opacity"],
    ["/composition/master", true, "float", [float(1)], [float(0)], "range", "", "composition · master"],
    ["/composition/layers/1/audio/volume", true, "float", [float(1)], [float(0)], "range", "", "1 · audio · volume"],
    [
      "/composition/layers/1/clips/2/transport/position/behaviour/speed",
      true,
      "float",
      [float(1)],
      [float(0)],
      "range",
      "",
      "position · behaviour · speed",
    ],
    [
      "/composition/layers/1/video/position",
      true,
      "float",
      [float(1)],
      [float(0)],
      "range",
      "",
      "1 · video · position",
    ],
    [
      "/composition/layers/1/video/transform/scale",
      true,
      "float",
      [float(1)],
      [float(0)],
      "range",
      "",
      "video · transform · scale",
    ],
    [
      "/composition/layers/1/video/transform/rotationz",
      true,
      "float",
      [float(1)],
      [float(0)],
      "range",
      "",
      "video · transform · rotationz",
    ],
    [
      "/composition/layers/1/video/effects/wave/phase",
      true,
      "float",
      [float(1)],
      [float(0)],
      "range",
      "",
      "effects · wave · phase",
    ],
    [
      "/composition/tempocontroller/tempo",
      true,
      "float",
      [float(1)],
      [float(0)],
      "range",
      "",
      "composition · tempocontroller · tempo",
    ],
    [
      "/composition/tempocontroller/tempotap",
      true,
      "trigger",
      [int(1)],
      [int(0)],
      "event",
      "",
      "composition · tempocontroller · tempotap",
    ],
    ["/foo/Bar", true, "trigger", [int(1)], [int(0)], "event", "notComp", "foo · bar"],
    ["", false, "trigger", [int(1)], [], "unknown", "empty", ""],
    ["  /composition/ ", false, "trigger", [int(1)], [], "unknown", "empty", "/composition/"],
    ["/", false, "trigger", [int(1)], [], "unknown", "empty", "/"],
    ["composition/layers/1", false, "trigger", [int(1)], [], "unknown", "slash", "composition/layers/1"],
    [
      "/composition/layers/1 /clips",
      false,
      "trigger",
      [int(1)],
      [],
      "unknown",
      "chars",
      "/composition/layers/1 /clips",
    ],
    [
      "/composition/layers/*/clips/1/connect",
      false,
      "trigger",
      [int(1)],
      [],
      "unknown",
      "chars",
      "/composition/layers/*/clips/1/connect",
    ],
    ["/composition/layers/{1,2}", false, "trigger", [int(1)], [], "unknown", "chars", "/composition/layers/{1,2}"],
    ["/composition/#1", false, "trigger", [int(1)], [], "unknown", "chars", "/composition/#1"],
    ["/composition/layers/[1]", false, "trigger", [int(1)], [], "unknown", "chars", "/composition/layers/[1]"],
    ["/composition/layers/1?", false, "trigger", [int(1)], [], "unknown", "chars", "/composition/layers/1?"],
  ])("%j", (address, ok, kind, args, upArgs, ptype, warn, name) => {
    const r = recognizeAddressLocally(address);
    expect({
      ok: r.ok,
      kind: r.kind,
      args: r.args,
      upArgs: r.upArgs,
      ptype: r.param.ptype,
      warn: r.warn,
      name: r.name,
    }).toEqual({
      ok,
      kind,
      args,
      upArgs,
      ptype,
      warn,
      name,
    });
    expect(r.param.address).toBe(address.trim().toLowerCase());
    expect(r.have).toEqual([]);
  });

  it("the ok style holds for no warning and the effect-on note only", () => {
    expect(recognitionFine(recognizeAddressLocally("/composition/layers/1/clips/1/connect"))).toBe(true);
    expect(recognitionFine(recognizeAddressLocally("/foo/bar"))).toBe(false);
    expect(recognitionFine({ ...recognizeAddressLocally("/composition/video/effects/a/bypassed"), warn: "fxOn" })).toBe(
      true,
    );
    expect(recognitionFine(recognizeAddressLocally(""))).toBe(false);
  });

  it("lists offered names and options as the recognition line shows them", () => {
    expect(haveText({ have: [] })).toBe("–");
    expect(haveText({ have: Array.from({ length: 14 }, (_, i) => "fx" + i) })).toBe(
      Array.from({ length: 12 }, (_, i) => "fx" + i).join(", "),
    );
    expect(optionsText(["a", "b"])).toBe("a / b");
    expect(optionsText(["1", "2", "3", "4", "5", "6", "7", "8", "9"])).toBe("1 / 2 / 3 / 4 / 5 / 6 / 7 / 8 …");
  });
});

describe("targetFromAddress", () => {
  it("takes the recognition's name, values and type, the address normalised", () => {
    const a = " /Composition/Layers/1/Video/Opacity";
    const r = recognizeAddressLocally(a);
    expect(targetFromAddress(a, r, "res")).toMatchObject({
      kind: "res",
      name: "1 · video · opacity",
      address: "/composition/layers/1/video/opacity",
      args: [float(1)],
      upArgs: [float(0)],
      host: "",
      port: 0,
      ptype: "range",
      piano: false,
    });
  });
  it("without a recognition presses int 1 and releases nothing; two arguments give an osc target", () => {
    expect(targetFromAddress("/foo/Bar", null)).toMatchObject({
      kind: "osc",
      name: "/foo/Bar",
      address: "/foo/Bar",
      args: [int(1)],
      upArgs: [],
      ptype: "",
      piano: false,
    });
  });
  it("a Piano clip's recognition marks the target piano", () => {
    const r = {
      ...recognizeAddressLocally("/composition/layers/1/clips/1/connect"),
      param: { address: "x", ptype: "event", piano: true },
    };
    expect(targetFromAddress("/composition/layers/1/clips/1/connect", r, "res").piano).toBe(true);
  });
});

describe("press kinds", () => {
  it.each([
    [
      tg({
        msgs: [
          { address: "/a", kind: "event" },
          { address: "/b", kind: "range" },
        ],
      }),
      "float",
    ],
    [tg({ msgs: [{ address: "/a", kind: "hold" }] }), "piano"],
    [tg({ msgs: [{ address: "/a", kind: "toggle" }], ptype: "range" }), "piano"],
    [tg({ msgs: [{ address: "/a", kind: "step" }], piano: true }), "trigger"],
    [tg({ piano: true, ptype: "event" }), "piano"],
    [tg({ ptype: "range" }), "float"],
    [tg({ ptype: "bool" }), "piano"],
    [tg({ ptype: "event" }), "trigger"],
    [tg({ ptype: "" }), "trigger"],
    [tg({ kind: "midi" }), "trigger"],
  ])("targetPressKind %#", (t, want) => expect(targetPressKind(t)).toBe(want));

  it.each([
    ["hold", "piano"],
    ["float", "float"],
    ["trigger", "trigger"],
    [undefined, "trigger"],
  ])("a cue of mode %s wants %s", (mode, want) => {
    expect(wantedKind(tg({ kind: "tc", cueId: "c1" }), [{ id: "c1", mode }])).toBe(want);
  });

  it.each([
    ["float", tg({ ptype: "range" }), "float"],
    ["float", tg({ kind: "tc", cueId: "c" }), "float"],
    ["float", tg({ ptype: "bool" }), "piano"],
    ["float", tg({ ptype: "event" }), "piano"],
    ["flash", tg({ ptype: "range" }), "piano"],
    ["flash", tg({}), "piano"],
    ["trigger", tg({ ptype: "range" }), "trigger"],
    [undefined, tg({ ptype: "bool" }), "trigger"],
  ])("pressKindFor(%s) %#", (mode, t, want) => expect(pressKindFor(mode, t)).toBe(want));

  const osc = tg({ kind: "osc" });
  const midi = tg({ kind: "midi" });
  it.each([
    // pad mode, targets (with the new one), wanted, result
    ["trigger", [osc], "piano", "flash"],
    ["flash", [osc], "trigger", "trigger"],
    ["trigger", [midi, osc], "float", "float"],
    ["float", [midi, midi, osc], "trigger", "trigger"],
    ["trigger", [osc, osc], "piano", "flash"],
    [undefined, [osc, osc], "piano", "flash"],
    ["trigger", [osc, osc], "float", "trigger"],
    ["float", [osc, osc, osc], "piano", "float"],
    ["flash", [osc, osc], "trigger", "flash"],
    [undefined, [osc, osc], "trigger", "trigger"],
  ])("modeAfterTarget %s %#", (mode, targets, wanted, want) => {
    expect(modeAfterTarget({ mode: mode as string, targets }, wanted as "piano")).toBe(want);
  });
});

describe("range texts", () => {
  it.each([
    [{ min: 0, max: 1 }, "0 … 1"],
    [{ min: 0, max: 100, unit: "%" }, "0 … 100 %"],
    [{ min: -180, max: 180, unit: "°" }, "-180 … 180 °"],
    [{ min: 0.125, max: 99.999 }, "0.13 … 100"],
    [{ min: 20, max: 500, unit: "BPM" }, "20 … 500 BPM"],
    [{ min: 0, max: 1000.4 }, "0 … 1000"],
    [{ min: 0 }, ""],
    [{ max: 1 }, ""],
    [{ min: null, max: 1 }, ""],
    [null, ""],
  ])("rangeText %j", (p, want) => expect(rangeText(p)).toBe(want));

  it.each([
    [{ min: 0, max: 10 }, 0.5, "5"],
    [{ min: 20, max: 500, unit: "BPM" }, 1, "500 BPM"],
    [{ min: 20, max: 500, unit: "BPM" }, 0.25, "140 BPM"],
    [{ min: 0, max: 1 }, 0.333, "0.33"],
    [{ min: 0, max: 1 }, 1.5, "1"],
    [{ min: 0, max: 1 }, -1, "0"],
    [{}, 0.5, "50 %"],
    [null, 0.254, "25 %"],
    [{}, 2, "100 %"],
  ])("rangeValueText %j at %s", (p, f, want) => expect(rangeValueText(p, f)).toBe(want));

  it.each([
    ["n:1:60", "C4 · ch1"],
    ["n:10:61", "C#4 · ch10"],
    ["n:1:0", "C-1 · ch1"],
    ["n:16:127", "G9 · ch16"],
    ["n:2:69", "A4 · ch2"],
    ["cc:1:7", "cc:1:7"],
    ["", "–"],
  ])("midiKeyText %j", (k, want) => expect(midiKeyText(k)).toBe(want));
});

describe("target notes", () => {
  const pad = (mode: string, floatFrom?: number, floatTo?: number) => ({
    mode,
    floatFrom: floatFrom as number,
    floatTo: floatTo as number,
  });
  const range = { address: "/x", ptype: "range", min: 0, max: 10 };
  it.each([
    // pad, target, param, press, own, range, kind warning
    [pad("float", 0.5, 0.2), tg({ ptype: "range" }), range, "float", "float", "5 → 2", null],
    [pad("float"), tg({ ptype: "range" }), range, "float", "float", "10 → 0", null],
    [pad("float"), tg({ ptype: "range" }), { address: "/x", ptype: "range" }, "float", "float", "100 % → 0 %", null],
    [pad("trigger"), tg({ ptype: "range" }), range, "trigger", "float", "0 … 10", null],
    [pad("trigger"), tg({ ptype: "event", piano: true }), null, "trigger", "piano", "", "pianoTapped"],
    [pad("trigger"), tg({ ptype: "bool" }), null, "trigger", "piano", "", "heldTapped"],
    [pad("flash"), tg({ ptype: "bool" }), null, "piano", "piano", "", null],
    [pad("float"), tg({ ptype: "bool" }), null, "piano", "piano", "", "floatHeld"],
    [pad("float"), tg({ ptype: "bool", msgs: [{ address: "/a", kind: "hold" }] }), null, "piano", "piano", "", null],
    [pad("float"), tg({ kind: "tc", cueId: "c" }), null, "float", "trigger", "", null],
    [pad(""), tg({ ptype: "event" }), null, "trigger", "trigger", "", null],
  ])("%#", (p, t, param, press, own, rangeWant, kindWarn) => {
    expect(targetNote(p, t, param)).toEqual({ press, own, range: rangeWant, kindWarn });
  });

  it.each([
    ["", null],
    ["guess", null],
    ["fxOn", { code: "fxOn", plain: true }],
    ["noEffect", { code: "noEffect", plain: false }],
  ])("osc note for %j", (w, want) => expect(oscNote(w)).toEqual(want));
});

describe("MIDI reach", () => {
  const key = "n:1:60";
  const m = tg({ kind: "midi", key });
  it.each([
    [m, null, null],
    [m, { midiOut: false, heard: true, mapped: { [key]: ["x"] } }, "off"],
    [m, { midiOut: true, heard: false }, "deaf"],
    [m, { midiOut: true, heard: true, mapped: { [key]: ["Layer 1 · Clip 1"] } }, "ok"],
    [m, { midiOut: true, heard: true, mapped: { [key]: [] } }, "unmapped"],
    [m, { midiOut: true, heard: true, mapped: {} }, "unmapped"],
    [m, { midiOut: true, heard: null }, null],
    [m, { midiOut: true }, null],
    [tg({ kind: "osc", key }), { midiOut: false }, null],
  ])("reachFate %#", (t, reach, want) => expect(reachFate(t, reach as MidiReach | null)).toBe(want));

  it.each([
    [[m], { midiOut: false }, true],
    [[m, { ...m, key: "n:1:61" }], { midiOut: true, heard: true, mapped: { [key]: ["a"] } }, false],
    [
      [
        { ...m, key: "n:1:62" },
        { ...m, key: "n:1:61" },
      ],
      { midiOut: true, heard: true, mapped: { [key]: ["a"] } },
      true,
    ],
    [[m, tg({ kind: "res" })], { midiOut: false }, false],
    [[], { midiOut: false }, false],
    [[m], null, false],
    [[m], { midiOut: true, heard: null }, false],
  ])("padUnreachable %#", (targets, reach, want) =>
    expect(padUnreachable({ targets: targets as Target[] }, reach as MidiReach)).toBe(want),
  );

  it("fills the note's placeholders", () => {
    expect(
      reachValues(m, { midiOut: true, heard: true, mapped: { [key]: ["a", "b"] }, inputs: ["X", "Y"], port: "P" }),
    ).toEqual({
      port: "P",
      key: "C4 · ch1",
      inputs: "X, Y",
      what: "a · b",
    });
    expect(reachValues(m, { midiOut: false })).toEqual({ port: "Tavrik", key: "C4 · ch1", inputs: "–", what: "" });
  });
});

describe("Tollix output warning", () => {
  const res = { host: "127.0.0.1", oscPort: 7000, oscFromTc: true };
  const outs = [
    { host: "10.0.0.5", port: 7000 },
    { host: "localhost", port: 7001 },
  ];
  it.each([
    // target, linked, outs, settings, want
    [tg({ host: "10.0.0.9" }), true, outs, res, { host: "10.0.0.9", port: 7001 }],
    [tg({ host: "10.0.0.5" }), true, outs, res, { host: "10.0.0.5", port: 7001 }],
    [tg({ host: "10.0.0.5", port: 7000 }), true, outs, res, null],
    [tg({ host: " LOCALHOST ", port: 7001 }), true, outs, res, null],
    [tg({ host: "::1", port: 7001 }), true, outs, res, null],
    [tg({ port: 7000 }), true, outs, res, { host: "127.0.0.1", port: 7000 }],
    [tg({ port: 9000 }), true, outs, { ...res, host: "10.0.0.5" }, { host: "10.0.0.5", port: 9000 }],
    [tg({ host: "10.0.0.5" }), true, outs, { ...res, oscFromTc: false, oscPort: 0 }, null],
    [tg({ host: "10.0.0.6" }), true, outs, { ...res, oscFromTc: false, oscPort: 0 }, { host: "10.0.0.6", port: 7000 }],
    [tg({ port: 8000 }), true, [], { host: "", oscPort: 0 }, { host: "127.0.0.1", port: 8000 }],
    [tg({ host: "10.0.0.9" }), false, outs, res, null],
    [tg({}), true, outs, res, null],
    [tg({ kind: "tc", host: "10.0.0.9" }), true, outs, res, null],
    [tg({ kind: "midi", host: "10.0.0.9" }), true, outs, res, null],
  ])("%#", (t, linked, o, settings, want) =>
    expect(tcOutMissing(t, { linked, outs: o, resolume: settings })).toEqual(want),
  );
});

describe("the OSC form", () => {
  it.each([
    ["int", "5", 5],
    ["float", "0,5", 0.5],
    ["float", "x", 0],
    ["bool", "true", true],
    ["bool", "1", true],
    ["bool", "0", false],
    ["bool", "yes", false],
    ["string", " a b ", " a b "],
  ])("%s %j", (type, text, want) => expect(typedValue(type, text)).toBe(want));

  it("retypes, reads ports and starts at /composition/", () => {
    expect(retyped("string")).toEqual({ type: "string", value: "" });
    expect(retyped("bool")).toEqual({ type: "bool", value: 1 });
    expect([portFrom("7001"), portFrom("x"), portFrom(""), portFrom("70000")]).toEqual([7001, 0, 0, 0]);
    expect(startCandidate()).toMatchObject({
      kind: "osc",
      name: "",
      address: "/composition/",
      args: [int(1)],
      upArgs: [],
      host: "",
      port: 0,
    });
  });

  const addr = "/composition/layers/1/video/effects/blur/bypassed";
  const rec = recognizeAddressLocally(addr);
  it("takes name and values from a recognition unless they were typed by hand", () => {
    const c = { ...startCandidate(), address: addr };
    expect(takeOver(c, rec, false)).toMatchObject({
      name: "effects · blur · bypassed",
      args: [int(0)],
      upArgs: [int(1)],
      ptype: "bool",
      piano: false,
    });
    const byHand = { ...c, args: [int(7)] };
    expect(takeOver(byHand, rec, true)).toEqual({ ...byHand, ptype: "bool", piano: false });
    expect(takeOver({ ...byHand, ptype: "bool" }, rec, true)).toBeNull();
    const taken = takeOver(c, rec, false)!;
    expect(takeOver(taken, rec, false)).toBeNull();
    expect(takeOver(startCandidate(), recognizeAddressLocally("/composition/"), false)).toBeNull();
  });
});
