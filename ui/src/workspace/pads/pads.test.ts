import { describe, expect, it } from "vitest";
import type { Analysis, Pad, PressPoint, SongDoc, Swap, Target } from "../../types";
import * as P from "./pads";
import * as Sp from "./spread";
import * as Sl from "./split";
import * as T from "../../targets/targets";
import * as N from "./notes";

const tgt = (id: string, extra: Partial<Target> = {}): Target => ({
  id,
  kind: "osc",
  name: id,
  key: "n:1:60",
  ...extra,
});
const mk = (over: Partial<Pad> = {}, doc: SongDoc = { hash: "h", name: "s", pads: [] }): Pad => ({
  ...P.newPad(doc),
  ...over,
});
const doc = (pads: Pad[]): SongDoc => ({ hash: "h", name: "s", pads });
const beats = (n: number, dt = 0.5, bpb = 4) =>
  Array.from({ length: n }, (_, i) => ({ t: i * dt, bar: Math.floor(i / bpb), n: (i % bpb) + 1 }));
const analysis = (over: Partial<Analysis> = {}): Analysis => ({
  duration: 60,
  bpm: 120,
  beatsPerBar: 4,
  beats: beats(120),
  hits: [],
  sections: [],
  ...over,
});

describe("new pads and ids", () => {
  it("takes the lowest free number and its palette colour", () => {
    const p = P.newPad(doc([mk({ id: "p1" }), mk({ id: "p3" })]));
    expect([p.id, p.name, p.color]).toEqual(["p2", "Pad 2", P.PALETTE[1]]);
    expect(p.rule).toMatchObject({ source: "accent", min: 0.5, max: 1, grid: "any", levelMax: 5 });
    expect(P.newPad(doc(Array.from({ length: 17 }, (_, i) => mk({ id: `p${i + 1}` })))).color).toBe(P.PALETTE[1]);
  });
  it("pad sets: replacing p1…p8 gives ids from p9 on, with no targets or swaps", () => {
    const d = doc(Array.from({ length: 8 }, (_, i) => mk({ id: `p${i + 1}` })));
    const preset = [
      mk({ id: "x", targets: [tgt("a")], swaps: [{ id: "s", from: 0, to: 1, targets: [] }] }),
      mk({ id: "y" }),
    ];
    const got = P.applyPadSet(d, preset, "replace");
    expect(got.map((p) => p.id)).toEqual(["p9", "p10"]);
    expect(got[0].targets).toEqual([]);
    expect(got[0].swaps).toEqual([]);
  });
  it("adding skips layers the song has and stops at 16", () => {
    const phrase8 = mk({ rule: { ...P.defaultRule(), source: "phrase", bars: 8 } });
    const phrase4 = mk({ rule: { ...P.defaultRule(), source: "phrase", bars: 4 } });
    const kick = mk({ rule: { ...P.defaultRule(), source: "kick" } });
    const d = doc([{ ...phrase8, id: "p1" }]);
    expect(
      P.applyPadSet(d, [phrase8, phrase4, kick, kick], "add").map((p) => p.rule.source + (p.rule.bars ?? "")),
    ).toEqual(["phrase8", "phrase4", "kick4"]);
    const full = doc(
      Array.from({ length: 15 }, (_, i) => mk({ id: `p${i + 1}`, rule: { ...P.defaultRule(), source: "hat" } })),
    );
    expect(P.applyPadSet(full, [kick, phrase4], "add")).toHaveLength(16);
  });
});

describe("shown values", () => {
  it("fill what a rule or pad leaves out, and keep what it has", () => {
    expect(P.shownRule({ source: "kick", min: null })).toMatchObject({
      bars: 4,
      min: 0,
      max: 1,
      grid: "any",
      every: 1,
      levelMin: 1,
      levelMax: 5,
      pos: [],
    });
    expect(P.shownRule({ source: "kick", min: 0.7, bars: 2, levelMax: 3 })).toMatchObject({
      min: 0.7,
      bars: 2,
      levelMax: 3,
    });
    const pad = P.newPad({ pads: [] });
    expect(P.shownPad({ ...pad, flashMs: undefined, spread: "", spreadBars: 0 })).toEqual({
      flashMs: 120,
      holdBeats: 0,
      floatFrom: 1,
      floatTo: 0,
      spread: "turn",
      spreadBars: 4,
    });
    expect(P.shownPad({ ...pad, flashMs: 0, spread: "bars", spreadBars: 8 })).toMatchObject({
      flashMs: 0,
      spread: "bars",
      spreadBars: 8,
    });
    // A new pad shows what it holds.
    expect(P.shownRule(pad.rule)).toMatchObject({ bars: pad.rule.bars, min: pad.rule.min, grid: pad.rule.grid });
  });
});

describe("sources", () => {
  it.each([
    ["kick", { min: 0.45, snap: true, pattern: true, grid: "sixteenth" }],
    ["snare", { min: 0.45, snap: false, grid: "any" }],
    ["offbeat", { min: 0.3, snap: true, grid: "eighth" }],
    ["phrase", { min: 0.7, snap: false }],
    ["beat", { min: 0 }],
  ])("choosing %s", (src, want) => {
    expect(P.ruleForSource({ ...P.defaultRule(), min: 0.7 }, src)).toMatchObject({ source: src, ...want });
  });
  it("stems of sources", () => {
    expect(["kick", "clap", "snareonly", "vocal", "accent"].map(P.stemOfSource)).toEqual([
      "kick",
      "snare",
      "snare",
      "vocals",
      undefined,
    ]);
  });
  it("min and max keep their order", () => {
    expect(P.ruleWithMin({ source: "kick", min: 0.2, max: 0.5 }, 0.7)).toMatchObject({ min: 0.7, max: 0.7 });
    expect(P.ruleWithMin({ source: "kick", min: 0.2, max: null }, 0.7)).toMatchObject({ min: 0.7, max: null });
    expect(P.ruleWithMax({ source: "kick", min: 0.4, max: 0.9 }, 0.1)).toMatchObject({ max: 0.4 });
    expect(P.togglePos([3, 1], 2)).toEqual([1, 2, 3]);
    expect(P.togglePos([1, 2], 2)).toEqual([1]);
  });
});

describe("holds and number fields", () => {
  it.each([
    [{ holdBeats: 0.0625 }, 128, 29],
    [{ holdBeats: 0.0625 }, 400, 20],
    [{ holdBeats: 0, flashMs: 0 }, 128, 120],
    [{ holdBeats: 0, flashMs: 300 }, 128, 300],
  ])("holdMs %#", (pad, bpm, ms) => expect(P.holdMs(pad, { bpm }, null)).toBe(ms));
  it("hold falls back to the analysis tempo, then 120", () => {
    expect(P.holdMs({ holdBeats: 1 }, { bpm: null }, { bpm: 100 })).toBe(600);
    expect(P.holdMs({ holdBeats: 1 }, null, null)).toBe(500);
  });
  it.each([
    ["12,7", 1, 64, 1, 13],
    ["0.5", 0.0625, 64, 0.0625, 0.5],
    ["99", 1, 64, 1, 64],
    ["-3", 0, 999, 1, 0],
    ["abc", 1, 64, 1, null],
    ["", 1, 64, 1, null],
    // decimal numbers only, as in Settings
    ["0x3", 1, 64, 1, null],
    ["0b11", 1, 64, 1, null],
    ["1e1", 1, 64, 1, null],
    [" 0x10 ", 1, 64, 1, null],
    ["0o7", 1, 64, 1, null],
    ["+2E0", 1, 64, 1, null],
    ["0x1", 0.0625, 64, 0.0625, null],
  ])("field %s", (txt, lo, hi, step, want) => expect(P.commitNumber(txt, lo, hi, step)).toBe(want));
});

describe("spread and swaps", () => {
  it.each([
    ["strength", 999, 0, 3, null, 2],
    ["strength", 5000, 0, 4, null, 3],
    ["strength", 333, 0, 3, null, 0],
    ["beat", 7, 0, 3, null, 1],
    ["bars", -1, 0, 3, null, 4294967295 % 3],
    ["random", 5, 0, 3, null, 2],
    ["random", 5, 1, 3, 2, 0],
    ["random", 65537, 1, 3, 2, 1],
    ["turn", 99, 4, 3, null, 1],
    ["bogus", 99, 5, 3, null, 2],
    ["turn", 0, 0, 0, null, 0],
  ])("%s ti=%d", (mode, ti, running, n, prev, want) => {
    expect(Sp.spreadTargetIndex(mode, ti, running, n, prev)).toBe(want);
  });

  const sw = (over: Partial<Swap>): Swap => ({ id: "", from: 0, to: 0, targets: [tgt("s")], ...over });
  it.each([
    [[sw({ from: 10, to: 20 }), sw({ at: [15.01] })], 15, 1], // an at-list swap wins (width 0)
    [[sw({ from: 10, to: 20 }), sw({ from: 12, to: 22 })], 15, 1], // equal width: the later one
    [[sw({ from: 0, to: 30 }), sw({ from: 12, to: 16 })], 15, 1], // the narrowest
    [[sw({ from: 10, to: 20, targets: [] })], 15, -1], // no targets: not taking part
    [[sw({ from: 10, to: 15 })], 15, -1], // to is excluded
    [[sw({ at: [15.021] })], 15, -1],
  ])("swapIndexAt %#", (swaps, t, want) => expect(Sp.swapIndexAt(swaps, t)).toBe(want));

  const presses = (ts: number[], ti = (i: number) => i): PressPoint[] => ts.map((t, i) => ({ t, ti: ti(i) }));
  it("counts per target skip swapped presses and honour all", () => {
    const pad = mk({ targets: [tgt("a"), tgt("b"), tgt("c")] });
    expect(Sp.countPressesPerTarget(pad, presses([1, 2, 3, 4, 5]), () => false)).toEqual([2, 2, 1]);
    expect(Sp.countPressesPerTarget(pad, presses([1, 2, 3, 4, 5]), (p) => p.t === 2)).toEqual([2, 1, 1]);
    expect(Sp.countPressesPerTarget({ ...pad, all: true }, presses([1, 2, 3]), () => false)).toEqual([3, 3, 3]);
    expect(
      Sp.countPressesPerTarget(
        { ...pad, spread: "random" },
        presses([1, 2], () => 5),
        () => false,
      ),
    ).toEqual([1, 0, 1]);
    expect(Sp.countPressesPerTarget(mk(), presses([1]), () => false)).toEqual([]);
  });
  it("walks each target list with its own running count", () => {
    const pad = mk({ targets: [tgt("a"), tgt("b")], swaps: [sw({ from: 10, to: 20, targets: [tgt("x"), tgt("y")] })] });
    const seen: [number, number, number][] = [];
    Sp.walkTargets(pad, presses([1, 11, 2, 12, 13, 3]), (p, s, i) => seen.push([p.t, s, i]));
    expect(seen).toEqual([
      [1, -1, 0],
      [2, -1, 1],
      [3, -1, 0],
      [11, 0, 0],
      [12, 0, 1],
      [13, 0, 0],
    ]);
  });
});

describe("splits", () => {
  const strengths = (ss: number[], manual = false) => ss.map((s, i) => ({ t: i, s, manual }));
  it("by strength: three parts at the quantiles", () => {
    const pad = mk({ rule: { ...P.defaultRule(), source: "kick", min: 0.3, max: null } });
    const parts = Sl.splitByStrength(pad, strengths([0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.95]))!;
    expect(parts.map((p) => p.key)).toEqual(["strong", "medium", "soft"]);
    expect(parts.map((p) => p.count)).toEqual([2, 2, 4]);
    const r = parts.map((p) => p.rule as { min: number; max: number });
    [
      [0.93, 1],
      [0.75, 0.9295],
      [0.3, 0.7495],
    ].forEach(([lo, hi], i) => {
      expect(r[i].min).toBeCloseTo(lo, 9);
      expect(r[i].max).toBeCloseTo(hi, 9);
    });
  });
  it.each([
    ["all alike", "kick", [0.5, 0.5, 0.5, 0.5, 0.5, 0.5]],
    ["too few", "kick", [0.1, 0.2, 0.3, 0.4, 0.5]],
    ["not splittable", "bass", [0.1, 0.2, 0.3, 0.4, 0.5, 0.9]],
  ])("by strength refused: %s", (_n, src, ss) => {
    expect(Sl.splitByStrength(mk({ rule: { ...P.defaultRule(), source: src, min: 0 } }), strengths(ss))).toBeNull();
  });
  it("hand-placed presses are not counted", () => {
    const pad = mk({ rule: { ...P.defaultRule(), source: "kick", min: 0 } });
    expect(Sl.splitByStrength(pad, strengths([0.1, 0.2, 0.3, 0.4, 0.5, 0.9], true))).toBeNull();
  });

  const a = analysis();
  it.each([
    // pos filter, press times, expected parts
    [
      [],
      [0, 0.5, 1, 1.5, 0.25],
      [
        ["beat1", [1], 1],
        ["beat3", [3], 1],
        ["beat24", [2, 4], 2],
        ["off", [0], 1],
      ],
    ],
    [
      [1, 3],
      [0, 1, 2, 3, 0.5],
      [
        ["beat1", [1], 2],
        ["beat3", [3], 2],
      ],
    ],
    [[1, 3], [0, 2, 4], null],
  ])("by place %#", (pos, ts, want) => {
    const pad = mk({ rule: { ...P.defaultRule(), source: "hat", pos } });
    const got = Sl.splitByPlace(
      pad,
      ts.map((t) => ({ t })),
      a,
    );
    expect(got && got.map((p) => [p.key, (p.rule as { pos: number[] }).pos, p.count])).toEqual(want);
  });
  it("by place in 3/4 and 7/8", () => {
    const pad = mk({ rule: { ...P.defaultRule(), source: "beat" } });
    const three = analysis({ beatsPerBar: 3, beats: beats(30, 0.5, 3) });
    expect(
      Sl.splitByPlace(
        pad,
        [0, 0.5, 1].map((t) => ({ t })),
        three,
      )!.map((p) => [p.key, (p.rule as { pos: number[] }).pos]),
    ).toEqual([
      ["beat1", [1]],
      ["even", [2]],
      ["odd", [3]],
    ]);
  });
  it.each([
    [0.24, { n: 2, off: false }],
    [0.07, { n: 1, off: true }],
    [0.02, { n: 1, off: false }],
    [0.2, { n: 1, off: true }],
    [-0.5, { n: 1, off: false }],
    [100, { n: 4, off: false }],
  ])("place of %d s", (t, want) => expect(Sl.beatPositionAt({ beats: beats(8, 0.25) }, t)).toMatchObject(want));

  it("applying keeps the first part on the pad and inserts copies after it", () => {
    const pads = [mk({ id: "p1", color: P.PALETTE[0] }), mk({ id: "p2", color: P.PALETTE[1] })];
    pads[0].name = "Kick";
    pads[0].rule = { ...P.defaultRule(), source: "kick", added: [3] };
    pads[0].targets = [tgt("t1")];
    pads[0].swaps = [{ id: "s1", from: 0, to: 5, targets: [tgt("t2")] }];
    const parts: Sl.SplitPart[] = [
      { key: "strong", rule: { min: 0.9, max: 1 }, count: 2 },
      { key: "soft", rule: { min: 0.3, max: 0.9 }, count: 2 },
    ];
    const got = Sl.applySplit(doc(pads), 0, parts, (k) => k)!;
    expect(got.map((p) => [p.id, p.name, p.color])).toEqual([
      ["p1", "Kick · strong", P.PALETTE[0]],
      ["p3", "Kick · soft", P.PALETTE[2]],
      ["p2", "Pad 1", P.PALETTE[1]],
    ]);
    expect(got[0].rule).toMatchObject({ min: 0.9, added: [3] });
    expect(got[1].rule).toMatchObject({ min: 0.3, max: 0.9, added: [] });
    expect(got[1].targets[0]).toMatchObject({ id: "", key: "" });
    expect(got[1].swaps[0]).toMatchObject({ id: "", targets: [{ id: "", key: "" }] });
    expect(Sl.applySplit(doc(Array.from({ length: 16 }, () => mk())), 0, parts, (k) => k)).toBeNull();
  });
  it("split colours run out to palette[(i+3) mod 16]", () => {
    const pads = P.PALETTE.slice(0, 15).map((c) => mk({ color: c }));
    expect(Sl.splitColors(pads, P.PALETTE[0], 2)).toEqual([P.PALETTE[15], P.PALETTE[4]]);
  });
});

describe("target rows", () => {
  it.each([
    ["n:1:60", "C4 · ch1"],
    ["n:10:61", "C#4 · ch10"],
    ["n:2:0", "C-1 · ch2"],
    ["", "–"],
    ["weird", "weird"],
  ])("midi key %s", (k, txt) => expect(T.midiKeyText(k)).toBe(txt));
  const cues = [
    { id: "c1", name: "Strobe", address: "/cue/1" },
    { id: "c2", name: "Dark" },
  ];
  it.each([
    [tgt("a", { kind: "tc", cueId: "c1", name: "old" }), "Tollix", "Strobe", "/cue/1"],
    [tgt("a", { kind: "tc", cueId: "c2" }), "Tollix", "Dark", "—"],
    [tgt("a", { kind: "tc", cueId: "zz", name: "" }), "Tollix", "?", ""],
    [tgt("a", { kind: "midi" }), "MIDI", "MIDI only", ""],
    [
      tgt("a", {
        kind: "res",
        name: "",
        address: "/composition/x",
        args: [{ type: "int", value: 1 }],
        upArgs: [{ type: "int", value: 0 }],
      }),
      "RES",
      "/composition/x",
      "/composition/x 1 → 0",
    ],
    [
      tgt("a", {
        kind: "osc",
        msgs: [
          { address: "/a", args: [{ type: "int", value: 1 }] },
          { address: "/b", args: [] },
        ],
      }),
      "MIDI",
      "a",
      "/a 1  ·  /b",
    ],
  ])("row %#", (t, tag, name, msg) => {
    expect([T.kindTag(t), T.targetName(t, cues, "MIDI only"), T.messageText(t, cues)]).toEqual([tag, name, msg]);
  });
});

describe("notes", () => {
  const a = analysis();
  it.each([
    ["vocal", { ...a, vocals: true }, undefined, { kind: "vocalNone" }],
    [
      "vocal",
      { ...a, vocals: true, hits: [{ t: 1, kind: "vocal" }] },
      undefined,
      { kind: "done", key: "stems.vocalDone" },
    ],
    ["bass", { ...a, vocals: true }, undefined, { kind: "done", key: "stems.bassDone" }],
    ["bass", a, { state: "working", progress: 0.426 }, { kind: "working", p: 43 }],
    ["bass", a, { state: "error", progress: 0, error: "no model" }, { kind: "noModel" }],
    ["bass", a, { state: "error", progress: 0, error: "boom" }, { kind: "error", e: "boom" }],
    ["vocal", a, { state: "none", progress: 0 }, { kind: "need", key: "stems.vocalNeed" }],
    ["kick", a, undefined, null],
  ])("stems note %s %#", (src, an, job, want) => expect(N.stemsNote(src, an as Analysis, job)).toEqual(want));
  it("LED and mode note", () => {
    const pads = [mk({ name: "A", color: "#111111" }), mk({ name: "A", color: "#222222" })];
    expect(N.flashedPad(pads, { song: "h", pad: "A", color: "#222222" }, "h")).toBe(1);
    expect(N.flashedPad(pads, { song: "x", pad: "A", color: "#222222" }, "h")).toBe(-1);
    const note: N.ModeNote = { pad: 1, mode: "flash", why: "piano", at: 1000 };
    expect(N.modeNoteShown(note, 1, "flash", 15999)).toBe(true);
    expect(N.modeNoteShown(note, 1, "flash", 16000)).toBe(false);
    expect(N.modeNoteShown(note, 1, "trigger", 2000)).toBe(false);
    expect(N.countWarns(mk({ rule: { source: "bass" } }), a)).toBe(true);
    expect(N.countWarns(mk({ rule: { source: "bass" }, enabled: false }), a)).toBe(false);
  });
  const hits = (...kinds: string[]) => analysis({ hits: kinds.map((kind, i) => ({ t: i, kind })) });
  it.each([
    ["a kick pad on a beat without kicks", "kick", true, hits("hat", "snare"), 0, "pads.noKicks"],
    ["a snare pad without snares or claps", "snare", true, hits("kick"), 0, "pads.noSnares"],
    ["a snare pad: the claps count", "snare", true, hits("clap"), 0, null],
    ["snares only: claps do not count", "snareonly", true, hits("clap"), 0, "pads.noSnaresOnly"],
    ["claps", "clap", true, hits("snare"), 0, "pads.noClaps"],
    ["hats", "hat", true, hits(), 0, "pads.noHats"],
    ["hits found, none chosen", "kick", true, hits("kick"), 0, null],
    ["presses by hand", "kick", true, hits(), 2, null],
    ["a pad off", "kick", false, hits(), 0, null],
    ["a song without a beat", "kick", true, analysis({ beats: [] }), 0, null],
    ["no analysis", "kick", true, null, 0, null],
    ["not a drum", "bass", true, hits(), 0, null],
  ])("tile of %s", (_, source, enabled, an, n, want) =>
    expect(N.noHitsText(mk({ rule: { ...P.defaultRule(), source }, enabled }), an, n)).toBe(want),
  );
});
