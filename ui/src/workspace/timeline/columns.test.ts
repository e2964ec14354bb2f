import { describe, expect, it } from "vitest";
import { paintProfile } from "./pixels";
import {
  ColumnProfile,
  ColumnReducer,
  denseRuns,
  diamondColumns,
  diamondProfile,
  fillGroups,
  mergedSpans,
  sliceGroups,
  type ColumnSlice,
  type Diamond,
} from "./columns";

type Entry = [x: number, v: number, alpha: number, flag?: boolean];
const reduce = (entries: Entry[], pxPerColumn = 1) => {
  const r = new ColumnReducer(pxPerColumn);
  for (const [x, v, a, f] of entries) r.add(x, v, a, f);
  return r.marks();
};

describe("one mark per column", () => {
  it.each<[string, Entry[], number, { x: number; v: number; alpha: number; n: number; flagX: number | null }[]]>([
    ["nothing gives no marks", [], 1, []],
    ["one entry is kept as it is", [[10.4, 0.2, 0.64]], 1, [{ x: 10.4, v: 0.2, alpha: 0.64, n: 1, flagX: null }]],
    [
      "many in one column give one mark, at the strongest, opacities compounded",
      [
        [10.1, 0.2, 0.5],
        [10.5, 0.9, 0.5],
        [10.9, 0.4, 0.5],
      ],
      1,
      [{ x: 10.5, v: 0.9, alpha: 0.875, n: 3, flagX: null }],
    ],
    [
      "a column edge splits marks; left to right whatever the order",
      [
        [12.0, 1, 1],
        [11.999, 0.5, 0.2],
        [3, 0.1, 0.1],
      ],
      1,
      [
        { x: 3, v: 0.1, alpha: 0.1, n: 1, flagX: null },
        { x: 11.999, v: 0.5, alpha: 0.2, n: 1, flagX: null },
        { x: 12, v: 1, alpha: 1, n: 1, flagX: null },
      ],
    ],
    [
      "an opaque entry makes the column opaque; opacities outside 0..1 are clamped",
      [
        [5.2, 0.1, 0.3],
        [5.3, 2, 1.4],
        [5.4, 0, -1],
      ],
      1,
      [{ x: 5.3, v: 2, alpha: 1, n: 3, flagX: null }],
    ],
    [
      "the first flagged entry's place is kept, even when another is stronger",
      [
        [7.1, 0.3, 0.5],
        [7.2, 0.4, 0.5, true],
        [7.6, 1, 0.5, true],
      ],
      1,
      [{ x: 7.6, v: 1, alpha: 0.875, n: 3, flagX: 7.2 }],
    ],
    [
      "with two device pixels per px, columns are half as wide",
      [
        [4.1, 1, 0.5],
        [4.6, 1, 0.5],
      ],
      0.5,
      [
        { x: 4.1, v: 1, alpha: 0.5, n: 1, flagX: null },
        { x: 4.6, v: 1, alpha: 0.5, n: 1, flagX: null },
      ],
    ],
    [
      "entries left of zero fall in their own columns",
      [
        [-0.5, 1, 0.5],
        [0.5, 1, 0.5],
      ],
      1,
      [
        { x: -0.5, v: 1, alpha: 0.5, n: 1, flagX: null },
        { x: 0.5, v: 1, alpha: 0.5, n: 1, flagX: null },
      ],
    ],
  ])("%s", (_name, entries, pxPerColumn, want) => {
    const got = reduce(entries, pxPerColumn);
    expect(got.map((m) => ({ ...m, alpha: Number(m.alpha.toFixed(6)) }))).toEqual(want);
  });

  it("10 minutes of presses every 50 ms on 1376 columns give at most one mark each", () => {
    const entries: Entry[] = Array.from({ length: 12000 }, (_, i) => [(i * 0.05 * 1376) / 600, (i % 7) / 7, 0.6]);
    const marks = reduce(entries);
    expect(marks.length).toBe(1376);
    expect(marks.every((m) => m.v === 6 / 7)).toBe(true);
  });
});

describe("fill groups", () => {
  const mark = (x: number, alpha: number) => ({ x, alpha });
  const shape = (groups: { alpha: number; marks: { x: number }[] }[]) =>
    groups.map((g) => [g.alpha, g.marks.map((m) => m.x)]);

  it.each<[string, { x: number; alpha: number }[], number, (number | number[])[][]]>([
    ["apart and of one opacity: one fill", [mark(0, 0.5), mark(10, 0.5), mark(20, 0.5)], 4, [[0.5, [0, 10, 20]]]],
    [
      "overlapping translucent marks stay in separate fills",
      [mark(0, 0.5), mark(3, 0.5), mark(6, 0.5), mark(9, 0.5)],
      2,
      [
        [0.5, [0, 6]],
        [0.5, [3, 9]],
      ],
    ],
    ["overlapping opaque marks share one fill", [mark(0, 1), mark(1, 1), mark(2, 1)], 4, [[1, [0, 1, 2]]]],
    [
      "each opacity its own fill, in first-seen order",
      [mark(0, 1), mark(10, 0.64), mark(20, 1)],
      2,
      [
        [1, [0, 20]],
        [0.64, [10]],
      ],
    ],
    [
      "opacities within one 8-bit step share a fill with the first's",
      [mark(0, 0.5), mark(10, 0.5001)],
      2,
      [[0.5, [0, 10]]],
    ],
    ["marks that just touch may share a fill", [mark(0, 0.5), mark(4, 0.5)], 2, [[0.5, [0, 4]]]],
  ])("%s", (_name, marks, hw, want) => {
    expect(shape(fillGroups(marks, () => hw))).toEqual(want);
  });

  it("every mark lands in exactly one group", () => {
    const marks = Array.from({ length: 500 }, (_, i) => mark(i * 0.7, ((i * 37) % 100) / 100));
    const groups = fillGroups(marks, () => 5);
    expect(groups.flatMap((g) => g.marks).sort((a, b) => a.x - b.x)).toEqual(marks);
  });
});

describe("dense diamonds by column", () => {
  // The opacity a stack of diamonds gives at column centre xc, dy px from the lane's middle.
  const byDiamonds = (ds: Diamond[], halfW: number, xc: number, dy: number) =>
    1 - ds.reduce((clear, d) => (d.halfH * (1 - Math.abs(xc - d.x) / halfW) > dy ? clear * (1 - d.alpha) : clear), 1);
  const bySlices = (slices: ColumnSlice[], xc: number, dy: number) =>
    1 - slices.filter((s) => s.x < xc && s.x + s.w > xc && s.halfH > dy).reduce((clear, s) => clear * (1 - s.alpha), 1);
  // Diamonds 1.1 px apart, strengths changing, as presses on every beat at whole-song view.
  const dense = (n: number): Diamond[] =>
    Array.from({ length: n }, (_, i) => ({
      x: 20 + i * 1.1,
      halfH: 4 + ((i * 7) % 5),
      alpha: 0.55 + 0.09 * ((i * 3) % 6),
    }));

  it("one diamond: a slice per column it covers, its height falling to the tips", () => {
    const got = diamondColumns([{ x: 10.5, halfH: 8, alpha: 0.6 }], 4, 1);
    expect(got.map((s) => [s.x, s.halfH])).toEqual([
      [7, 2],
      [8, 4],
      [9, 6],
      [10, 8],
      [11, 6],
      [12, 4],
      [13, 2],
    ]);
    expect(got.every((s) => s.alpha === 0.6 && s.layer === 0 && s.w === 1)).toBe(true);
  });

  it("where at most three diamonds overlap, every point has their opacity", () => {
    const ds: Diamond[] = [
      { x: 10, halfH: 6, alpha: 0.6 },
      { x: 13, halfH: 8, alpha: 0.7 },
      { x: 15.5, halfH: 3, alpha: 0.55 },
    ];
    const slices = diamondColumns(ds, 4, 0.5);
    for (let xc = 5.25; xc < 21; xc += 0.5)
      for (let dy = 0; dy < 9; dy += 0.25) expect(bySlices(slices, xc, dy)).toBeCloseTo(byDiamonds(ds, 4, xc, dy), 9);
  });

  it("under many diamonds, the middle and the outer band keep their opacity", () => {
    const ds = dense(60);
    const slices = diamondColumns(ds, 6, 1);
    for (let xc = 30.5; xc < 80; xc++) {
      const mine = slices.filter((s) => s.x < xc && s.x + s.w > xc).sort((p, q) => q.halfH - p.halfH);
      expect(mine.length).toBe(3);
      expect(bySlices(slices, xc, 0)).toBeCloseTo(byDiamonds(ds, 6, xc, 0), 9);
      expect(bySlices(slices, xc, (mine[0].halfH + mine[1].halfH) / 2)).toBeCloseTo(
        byDiamonds(ds, 6, xc, (mine[0].halfH + mine[1].halfH) / 2),
        9,
      );
    }
  });

  it("a 10-minute lane of 1237 presses on 1376 columns gives at most three slices a column", () => {
    const ds = Array.from({ length: 1237 }, (_, i) => ({ x: 104 + (i * 1376) / 1237, halfH: 9, alpha: 0.8 }));
    const slices = diamondColumns(ds, 5, 1);
    const perColumn = new Map<number, number>();
    for (const s of slices) perColumn.set(s.x, (perColumn.get(s.x) ?? 0) + 1);
    expect(Math.max(...perColumn.values())).toBe(3);
    expect(perColumn.size).toBeLessThanOrEqual(1376 + 10);
  });

  it("nothing, or diamonds without width or opacity, give no slices", () => {
    expect(diamondColumns([], 4, 1)).toEqual([]);
    expect(diamondColumns([{ x: 3, halfH: 5, alpha: 1 }], 0, 1)).toEqual([]);
    expect(diamondColumns([{ x: 3, halfH: 5, alpha: 0 }], 4, 1)).toEqual([]);
  });

  it.each<[string, number[], number, number[], number[][]]>([
    ["nothing", [], 5, [], []],
    ["all apart", [0, 10, 20], 5, [0, 10, 20], []],
    ["a run in the middle; a gap of exactly the limit parts", [0, 10, 12, 14, 19, 30], 5, [0, 19, 30], [[10, 12, 14]]],
    [
      "two runs",
      [0, 1, 2, 20, 21],
      5,
      [],
      [
        [0, 1, 2],
        [20, 21],
      ],
    ],
  ])("dense runs: %s", (_name, xs, gap, single, runs) => {
    const got = denseRuns(
      xs.map((x) => ({ x })),
      gap,
    );
    expect(got.single.map((m) => m.x)).toEqual(single);
    expect(got.runs.map((r) => r.map((m) => m.x))).toEqual(runs);
  });

  it("slice groups: one layer and opacity step each, opaque slices together", () => {
    const s = (x: number, alpha: number, layer: number): ColumnSlice => ({ x, w: 1, halfH: 3, alpha, layer });
    const groups = sliceGroups([s(0, 0.5, 0), s(0, 1, 1), s(1, 0.5, 0), s(1, 0.5, 1), s(2, 1, 0), s(2, 0.5001, 0)]);
    expect(groups.map((g) => [g.alpha, g.slices.map((x) => `${x.x}/${x.layer}`)])).toEqual([
      [0.5, ["0/0", "1/0", "2/0"]],
      [1, ["0/1", "2/0"]],
      [0.5, ["1/1"]],
    ]);
  });

  it.each<[string, [number, number][], [number, number][]]>([
    ["nothing", [], []],
    [
      "apart stay apart, sorted",
      [
        [10, 12],
        [0, 2],
      ],
      [
        [0, 2],
        [10, 12],
      ],
    ],
    [
      "overlapping and touching merge",
      [
        [0, 4],
        [3, 6],
        [6, 7],
        [1, 2],
      ],
      [[0, 7]],
    ],
  ])("merged spans: %s", (_name, spans, want) => {
    expect(mergedSpans(spans)).toEqual(want);
  });
});

describe("profile pixels", () => {
  const area = { c0: 0, c1: 4, r0: 0, r1: 20 };
  const alphaAt = (px: Uint8ClampedArray, col: number, row: number) => px[4 * (row * 4 + col) + 3];

  it("a slice covers its rows, its edge rows by the share it covers; the clip holds", () => {
    const p = new ColumnProfile(1, 2);
    p.add(0, 2.5, 1); // column 1: rows 7.5 .. 12.5
    p.add(1, 2.5, 0.5);
    p.add(1, 1, 0.5); // column 2: two nested halves, rows 9 .. 11 twice covered
    const px = new Uint8ClampedArray(4 * 4 * 20);
    paintProfile(px, area, { c0: 0, c1: 4, r0: 0, r1: 12 }, 10, p, [10, 20, 30]);
    expect([6, 7, 8, 11, 12].map((r) => alphaAt(px, 1, r))).toEqual([0, 128, 255, 255, 0]); // row 12 clipped
    expect([7, 8, 9, 10].map((r) => alphaAt(px, 2, r))).toEqual([64, 128, 191, 191]);
    expect([...px.slice(4 * (8 * 4 + 1), 4 * (8 * 4 + 1) + 3)]).toEqual([10, 20, 30]);
    expect(alphaAt(px, 0, 10) + alphaAt(px, 3, 10)).toBe(0);
  });

  // A column of one slice: mid, half height, opacity, clip's first row; alphas of rows 6 .. 13.
  it.each<[string, number, number, number, number, number[]]>([
    ["within one row", 10.5, 0.25, 1, 0, [0, 0, 0, 0, 128, 0, 0, 0]],
    ["edges on rows", 10, 2, 1, 0, [0, 0, 255, 255, 255, 255, 0, 0]],
    ["edge rows partly covered", 10.25, 1.5, 1, 0, [0, 0, 64, 255, 255, 191, 0, 0]],
    ["half opaque", 10, 2, 0.5, 0, [0, 0, 128, 128, 128, 128, 0, 0]],
    ["clipped at its top", 10, 2.5, 1, 9, [0, 0, 0, 255, 255, 255, 128, 0]],
    ["taller than the rows looked at", 10, 6, 1, 0, [255, 255, 255, 255, 255, 255, 255, 255]],
  ])("one slice %s", (_name, mid, halfH, alpha, r0, want) => {
    const p = new ColumnProfile(1, 1);
    p.add(0, halfH, alpha);
    const px = new Uint8ClampedArray(4 * 4 * 20);
    paintProfile(px, area, { c0: 0, c1: 4, r0, r1: 20 }, mid, p, [10, 20, 30]);
    expect([6, 7, 8, 9, 10, 11, 12, 13].map((r) => alphaAt(px, 1, r))).toEqual(want);
  });

  it("a column of one slice takes the profile's own colour where it has one", () => {
    const p = new ColumnProfile(2, 1);
    p.add(0, 1, 1);
    p.rgb = new Uint8Array([200, 100, 50]);
    const px = new Uint8ClampedArray(4 * 4 * 20);
    paintProfile(px, area, area, 10, p, [10, 20, 30]);
    expect([...px.slice(4 * (9 * 4 + 2), 4 * (9 * 4 + 2) + 4)]).toEqual([200, 100, 50, 255]);
  });

  it("a reused profile starts empty", () => {
    const p = diamondProfile([{ x: 5, halfH: 4, alpha: 1 }], 3, 1);
    const again = diamondProfile([{ x: 50, halfH: 4, alpha: 0.5 }], 3, 1, false, p);
    expect(again).toBe(p);
    expect(diamondColumns([{ x: 50, halfH: 4, alpha: 0.5 }], 3, 1)).toEqual(
      Array.from({ length: again.cols }, (_, i) => i).flatMap((i) =>
        again.halfH[3 * i] > 0 ? [expect.objectContaining({ x: again.col0 + i, alpha: 0.5 })] : [],
      ),
    );
  });
});
