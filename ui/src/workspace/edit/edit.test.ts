import { describe, expect, it } from "vitest";
import type { Analysis, Beat, Pad, PressPoint, SongDoc, Target } from "../../types";
import * as G from "./grid";
import * as S from "./selection";
import * as E from "./edits";

const beats = (n: number, dt = 0.5, bpb = 4, t0 = 0): Beat[] =>
  Array.from({ length: n }, (_, i) => ({ t: t0 + i * dt, bar: Math.floor(i / bpb), n: (i % bpb) + 1 }));
const an = (over: Partial<Analysis> = {}): Analysis => ({
  duration: 60,
  bpm: 120,
  beatsPerBar: 4,
  beats: beats(120),
  hits: [],
  sections: [],
  ...over,
});
const pad = (over: Partial<Pad> = {}): Pad => ({
  id: "p1",
  name: "A",
  color: "#ff7a1a",
  enabled: true,
  rule: { source: "kick", added: [], removed: [] },
  mode: "trigger",
  targets: [],
  swaps: [],
  ...over,
});
const tgt = (id: string): Target => ({ id, kind: "osc", name: id, address: `/${id}`, key: "n:1:60" });
const ctx = (pads: Pad[], presses: PressPoint[][], analysis: Analysis | null = an()): E.EditContext => ({
  doc: { hash: "h", name: "s", pads } as SongDoc,
  presses,
  analysis,
});

describe("grid", () => {
  it.each([
    [10.13, 10.125],
    [10.06, 10.0],
    [-0.3, 0], // before the first beat, never below 0
    [100, 60 - 0.5 + 0.5 * 81], // past the last beat: quarter steps of the last interval
  ])("snap %d", (t, want) =>
    expect(G.snapToSixteenth(an({ beats: beats(120) }), t)).toBeCloseTo(
      Math.max(0, want > 60 ? 59.5 + Math.round((100 - 59.5) / 0.125) * 0.125 : want),
      9,
    ),
  );
  it("snap with fewer than two beats is the time itself", () =>
    expect(G.snapToSixteenth(an({ beats: [] }), 3.21)).toBe(3.21));
  it("snap before the first beat steps back in quarters", () => {
    expect(G.snapToSixteenth(an({ beats: beats(8, 0.5, 4, 2) }), 1.6)).toBeCloseTo(1.625, 9);
  });

  const a = an({ beats: beats(9, 0.5, 4, 1), duration: 10 }); // beats at 1..5, bars at 1 and 3 and 5
  it.each([
    [2.0, 1, "beat", 2.5],
    [2.0, -1, "beat", 1.5],
    [2.001, 1, "beat", 2.5], // within 2 ms counts as here
    [2.0, 1, "16", 2.125],
    [1.1, 1, "bar", 3],
    [3.0, -1, "bar", 1],
    [1.0, -1, "bar", 0],
    [4.9, 1, "beat", 5],
    [5.0, 1, "beat", 5.5], // past the end: one first interval further
    [5.0, 1, "bar", 7],
    [0.5, -1, "beat", 0],
  ])("step from %d by %d %s", (t, d, unit, want) =>
    expect(G.stepCursor(a, t, d as 1 | -1, unit as G.StepUnit, 4)).toBeCloseTo(want, 9),
  );
  it.each([
    ["beat", 1, 3.5],
    ["16", -1, 2.875],
    ["bar", 1, 5],
  ])("step without beats by %s", (unit, d, want) =>
    expect(G.stepCursor(an({ beats: [], duration: 10 }), 3, d as 1 | -1, unit as G.StepUnit, 4)).toBe(want),
  );
  it("bar step without downbeats steps n beats", () => {
    const b = beats(9, 0.5, 4, 1).map((x) => ({ ...x, n: 2 }));
    expect(G.stepCursor({ beats: b, duration: 10 }, 1, 1, "bar", 4)).toBe(3); // 3 beats after the next one
    expect(G.stepCursor({ beats: b, duration: 10 }, 3, -1, "bar", 4)).toBe(1);
  });
  it("bar starts use true modulo before the first downbeat", () => {
    const b = beats(8, 0.5, 4).map((x, i) => ({ ...x, n: ((i + 2) % 4) + 1 })); // first downbeat at index 2
    expect(G.barStarts(b, 4)).toEqual([1, 3]);
    expect(
      G.barStarts(
        b.map((x) => ({ ...x, n: 2 })),
        4,
      ),
    ).toEqual([]);
  });
  it.each([
    [0.1, 0.5],
    [2.2, 0.5],
    [1000, 0.5],
  ])("beat length at %d", (t, want) => expect(G.beatLengthAt(an(), t)).toBe(want));
  it("beat length edges", () => {
    expect(G.beatLengthAt(an({ beats: [{ t: 0, bar: 0, n: 1 }] }), 1)).toBe(0.5);
    expect(
      G.beatLengthAt(
        an({
          beats: [
            { t: 0, bar: 0, n: 1 },
            { t: 0.05, bar: 0, n: 2 },
          ],
        }),
        1,
      ),
    ).toBe(0.1);
  });
  it("neighbours skip presses within 1 ms", () => {
    const ps = [{ t: 1 }, { t: 2 }, { t: 3 }];
    expect(G.neighbourPress(ps, 2.0005, 1)?.t).toBe(3);
    expect(G.neighbourPress(ps, 2.0005, -1)?.t).toBe(1);
    expect(G.neighbourPress(ps, 3, 1)).toBeNull();
  });
});

describe("selection", () => {
  const presses = [[{ t: 1 }, { t: 2 }, { t: 3 }], [{ t: 1.5 }, { t: 2.5 }], [{ t: 2 }]];
  it.each([
    [
      "new",
      [{ pi: 0, t: 1 }],
      [
        { pi: 1, t: 1.5 },
        { pi: 1, t: 1.5004 },
      ],
      [{ pi: 1, t: 1.5 }],
    ],
    [
      "add",
      [{ pi: 0, t: 1 }],
      [
        { pi: 0, t: 1.0004 },
        { pi: 1, t: 1.5 },
      ],
      [
        { pi: 0, t: 1 },
        { pi: 1, t: 1.5 },
      ],
    ],
    [
      "sub",
      [
        { pi: 0, t: 1 },
        { pi: 1, t: 1.5 },
      ],
      [{ pi: 0, t: 1.0004 }],
      [{ pi: 1, t: 1.5 }],
    ],
  ])("set %s", (mode, sel, list, want) => expect(S.setSelection(sel, list, mode as S.SelMode)).toEqual(want));
  it("toggle and range", () => {
    expect(S.togglePress([{ pi: 0, t: 1 }], { pi: 0, t: 1.0001 })).toEqual([]);
    expect(S.pressesInRange(presses, 0, 9, 1.5, 2.5)).toEqual([
      { pi: 0, t: 2 },
      { pi: 1, t: 1.5 },
      { pi: 1, t: 2.5 },
      { pi: 2, t: 2 },
    ]);
    expect(S.pressesInRange(presses, -1, 1, 0, 9)).toEqual([]);
  });
  it("sections take start − 1 ms to end − 1 ms", () => {
    const a = an({ sections: [{ start: 1, end: 2, kind: "drop" }] });
    expect(S.sectionPresses(a, presses, 0, 1.2)).toEqual([{ pi: 0, t: 1 }]);
    expect(S.sectionPresses(a, presses, 0, 5)).toEqual([]);
  });
  it.each([
    [2.02, 3, 2],
    [2.03, 3, null],
    [2.06, 9, 2], // 7 px at 900 px: the hit distance grows with the span
    [1.5, 3, null],
  ])("nearest to %d at span %d", (t, span, want) => expect(S.nearestPress(presses, 0, t, span)?.t ?? null).toBe(want));
  it("nearest on equal distance is the earlier", () =>
    expect(S.nearestPress([[{ t: 1 }, { t: 1.02 }]], 0, 1.01, 3)?.t).toBe(1));

  const mc = (sel: { pi: number; t: number }[]): S.MenuContext => ({
    presses,
    sel,
    pad: 0,
    view: { start: 1.2, span: 1.5, follow: true },
    cursor: 2,
  });
  it.each([
    [
      "pad",
      [],
      [
        [0, 1],
        [0, 2],
        [0, 3],
      ],
    ],
    ["padView", [], [[0, 2]]],
    [
      "allView",
      [],
      [
        [0, 2],
        [1, 1.5],
        [1, 2.5],
        [2, 2],
      ],
    ],
    [
      "fromRed",
      [],
      [
        [0, 2],
        [0, 3],
      ],
    ],
    [
      "every2",
      [
        [0, 3],
        [0, 1],
        [0, 2],
        [1, 1.5],
      ],
      [
        [0, 1],
        [0, 3],
        [1, 1.5],
      ],
    ],
    [
      "every2b",
      [
        [0, 3],
        [0, 1],
        [0, 2],
      ],
      [[0, 2]],
    ],
    [
      "every4",
      [
        [0, 1],
        [0, 2],
        [0, 3],
      ],
      [[0, 1]],
    ],
    ["invert", [[1, 1.5]], [[1, 2.5]]],
    ["invert", [], [[0, 2]]],
    ["none", [[0, 1]], []],
  ])("menu %s %#", (choice, sel, want) => {
    const got = S.selectByMenu(choice as S.MenuChoice, mc(sel.map(([pi, t]) => ({ pi, t }))));
    expect(got.map((s) => [s.pi, s.t])).toEqual(want);
  });
});

describe("rule lists", () => {
  it("removing an automatic press stores it to 1 ms; adding near it takes it back", () => {
    const r1 = E.ruleWithout({ source: "kick" }, { t: 12.3456 });
    expect(r1.removed).toEqual([12.346]);
    expect(E.ruleWithout(r1, { t: 12.347 })).toBe(r1);
    const r2 = E.ruleWith(r1, 12.3459);
    expect(r2).toMatchObject({ removed: [] });
    expect(r2.added ?? []).toEqual([]);
  });
  it("adding keeps 0.1 ms and skips duplicates; removing a hand press leaves added", () => {
    const r = E.ruleWith({ source: "kick", added: [1] }, 5.00004);
    expect(r.added).toEqual([1, 5]);
    expect(E.ruleWith(r, 5.0004)).toBe(r);
    expect(E.ruleWithout({ source: "kick", added: [1, 1.0003, 2] }, { t: 1, manual: true }).added).toEqual([2]);
  });
  it("swap times follow moves, drop removed ones and vanish when empty", () => {
    const p = pad({
      swaps: [
        { id: "a", from: 0.98, to: 2.02, at: [1, 2], targets: [] },
        { id: "b", from: 2.98, to: 3.02, at: [3], targets: [] },
        { id: "c", from: 0, to: 9, targets: [] },
      ],
    });
    const got = E.remapSwapTimes(p, [
      { from: 1.01, to: 4.12345 },
      { from: 3, to: null },
    ]);
    expect(got.swaps).toEqual([
      { id: "a", from: 1.98, to: 4.143, at: [2, 4.1235], targets: [] },
      { id: "c", from: 0, to: 9, targets: [] },
    ]);
  });
});

describe("delete, move, add", () => {
  it("delete removes found presses, skips missing ones and clears the selection", () => {
    const c = ctx(
      [pad({ swaps: [{ id: "s", from: 0, to: 0, at: [1], targets: [tgt("x")] }] })],
      [[{ t: 1 }, { t: 2, manual: true }]],
    );
    c.doc.pads[0].rule.added = [2];
    const r = E.deletePresses(c, [
      { pi: 0, t: 1 },
      { pi: 0, t: 2 },
      { pi: 0, t: 7 },
      { pi: 5, t: 1 },
    ]);
    expect(r.count).toBe(2);
    expect(r.sel).toEqual([]);
    expect(r.doc!.pads[0].rule).toMatchObject({ removed: [1], added: [] });
    expect(r.doc!.pads[0].swaps).toEqual([]);
    expect(E.deletePresses(c, [{ pi: 0, t: 7 }]).doc).toBeNull();
  });
  it("moving an automatic press by a sixteenth and back", () => {
    const c = ctx([pad()], [[{ t: 10 }]]);
    const r = E.movePresses(c, [{ pi: 0, t: 10 }], 0.125);
    expect(r.doc!.pads[0].rule).toMatchObject({ removed: [10], added: [10.125] });
    expect(r.sel).toEqual([{ pi: 0, t: 10.125 }]);
    const back = E.movePresses(ctx(r.doc!.pads, [[{ t: 10.125, manual: true }]]), [{ pi: 0, t: 10.125 }], -0.1245);
    expect(back.doc!.pads[0].rule).toMatchObject({ removed: [], added: [] });
  });
  it("moves clamp to the song and keep unmoved presses selected", () => {
    const c = ctx([pad()], [[{ t: 0.1 }, { t: 59.9 }]], an({ duration: 60 }));
    const r = E.movePresses(c, [{ pi: 0, t: 0.1 }], -1);
    expect(r.doc!.pads[0].rule.added).toEqual([0]);
    const none = E.movePresses(c, [{ pi: 0, t: 59.9 }], 0.0002);
    expect(none.doc).toBeNull();
    expect(none.sel).toEqual([{ pi: 0, t: 59.9 }]);
  });
  it("add snaps, switches the pad on and selects; a second add selects the first", () => {
    const c = ctx([pad({ enabled: false })], [[]]);
    const r = E.addPressAt(c, 0, 10.13, false);
    expect(r.doc!.pads[0]).toMatchObject({ enabled: true, rule: { added: [10.125] } });
    expect(r.sel).toEqual([{ pi: 0, t: 10.125 }]);
    const again = E.addPressAt({ ...c, doc: r.doc! }, 0, 10.13, false);
    expect(again.doc).toBeNull();
    expect(again.sel).toEqual([{ pi: 0, t: 10.125 }]);
    expect(E.addPressAt(c, 0, 10.13, true).t).toBe(10.13);
    expect(E.addPressAt({ ...c, analysis: null }, 0, 1, false).doc).toBeNull();
  });
});

describe("clipboard", () => {
  it("copy keeps pads and offsets; paste skips missing pads and the song's outside", () => {
    const clip = E.copyPresses([
      { pi: 4, t: 3 },
      { pi: 0, t: 1 },
      { pi: 1, t: 2 },
    ])!;
    expect(clip).toEqual({
      items: [
        { pi: 0, dt: 0 },
        { pi: 1, dt: 1 },
        { pi: 4, dt: 2 },
      ],
      span: 2,
    });
    expect(E.copyPresses([])).toBeNull();
    const c = ctx([pad(), pad({ id: "p2" }), pad({ id: "p3" })], [[], [{ t: 11.005 }], []], an({ duration: 11.5 }));
    const r = E.pastePresses(c, clip, 10);
    expect(r.doc!.pads[0].rule.added).toEqual([10]);
    expect(r.doc!.pads[1].rule.added).toEqual([]); // a press within 10 ms is there: selected only
    expect(r.sel).toEqual([
      { pi: 0, t: 10 },
      { pi: 1, t: 11.005 },
    ]);
    expect(r.pastEnd).toBe(0); // the press past the end has no pad in this song
    const end = E.pastePresses(
      c,
      E.copyPresses([
        { pi: 0, t: 1 },
        { pi: 1, t: 1.4 },
        { pi: 2, t: 1.6 },
      ])!,
      11.2,
    );
    expect([end.count, end.pastEnd]).toEqual([1, 2]);
  });
  it("duplicating 10.0 and 10.9 with half-second beats lands at 11.0 and 11.9", () => {
    const c = ctx([pad()], [[{ t: 10 }, { t: 10.9 }]]);
    const d = E.duplicateAt(c, [
      { pi: 0, t: 10.9 },
      { pi: 0, t: 10 },
    ])!;
    expect(d.at).toBe(11);
    const r = E.pastePresses(c, d.clip, d.at);
    expect(r.doc!.pads[0].rule.added).toEqual([11, 11.9]);
  });
});

describe("retargeting and details", () => {
  it("retargeting the same presses twice finds the swap", () => {
    const d = { hash: "h", name: "s", pads: [pad(), pad({ id: "p2" })] } as SongDoc;
    const r1 = E.retargetDoc(d, [
      { pi: 1, t: 2.00004 },
      { pi: 0, t: 1 },
      { pi: 1, t: 1 },
    ])!;
    expect(r1.swaps).toEqual([
      { pad: 1, swap: 0 },
      { pad: 0, swap: 0 },
    ]);
    expect(r1.doc.pads[1].swaps[0]).toEqual({ id: "", from: 0.98, to: 2.02, at: [1, 2], targets: [] });
    const r2 = E.retargetDoc(r1.doc, [
      { pi: 1, t: 1.0002 },
      { pi: 1, t: 2 },
    ])!;
    expect(r2.doc.pads[1].swaps).toHaveLength(1);
  });
  it("assigning takes the times out of other own-target swaps", () => {
    const p = pad({
      swaps: [
        { id: "old", from: 0.98, to: 4.02, at: [1, 2, 3, 4], targets: [tgt("o")] },
        { id: "", from: 0.98, to: 3.02, at: [1, 2, 3], targets: [] },
        { id: "r", from: 0, to: 9, targets: [tgt("r")] },
      ],
    });
    const d = E.assignToSwaps(
      { hash: "h", name: "s", pads: [p] } as SongDoc,
      [{ pad: 0, swap: 1 }],
      { ...tgt("new"), key: "n:1:9" },
      () => "tX",
    );
    expect(d.pads[0].swaps.map((s) => [s.id, s.at, s.targets.map((t) => [t.id, t.key])])).toEqual([
      ["old", [4], [["o", "n:1:60"]]],
      ["", [1, 2, 3], [["tX", ""]]],
      ["r", undefined, [["r", "n:1:60"]]],
    ]);
  });
  it("back to the pad's target counts removed times", () => {
    const p = pad({
      swaps: [
        { id: "a", from: 0, to: 0, at: [1, 2], targets: [tgt("a")] },
        { id: "b", from: 0, to: 0, at: [3], targets: [] },
      ],
    });
    const r = E.resetOwnTargets({ hash: "h", name: "s", pads: [p] } as SongDoc, [
      { pi: 0, t: 1.01 },
      { pi: 0, t: 3 },
    ]);
    expect(r.count).toBe(2);
    expect(r.doc!.pads[0].swaps.map((s) => s.at)).toEqual([[2]]);
  });
  it("details give the chosen target per press, own swaps and all", () => {
    const p = pad({
      targets: [tgt("a"), tgt("b")],
      swaps: [{ id: "s", from: 0, to: 0, at: [3], targets: [tgt("x")] }],
    });
    const empty = pad({ id: "p2" });
    const d = { hash: "h", name: "s", pads: [p, empty] } as SongDoc;
    const presses = [[{ t: 1 }, { t: 2 }, { t: 3 }, { t: 4 }], [{ t: 2 }]];
    const got = E.pressDetails(d, presses, [
      { pi: 0, t: 4 },
      { pi: 0, t: 3 },
      { pi: 1, t: 2 },
      { pi: 0, t: 2 },
    ]);
    expect(got.map((x) => [x.pi, x.t, x.swap, x.own, x.targets.map((t) => t.id)])).toEqual([
      [0, 2, -1, false, ["b"]],
      [1, 2, -1, false, []],
      [0, 3, 0, true, ["x"]],
      [0, 4, -1, false, ["a"]],
    ]);
    const all = E.pressDetails({ ...d, pads: [{ ...p, all: true }, empty] }, presses, [{ pi: 0, t: 1 }]);
    expect(all[0].targets.map((t) => t.id)).toEqual(["a", "b"]);
  });
});
