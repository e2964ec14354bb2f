import { describe, expect, it } from "vitest";
import { ColumnReducer, fillGroups } from "./columns";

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
      [[10.1, 0.2, 0.5], [10.5, 0.9, 0.5], [10.9, 0.4, 0.5]],
      1,
      [{ x: 10.5, v: 0.9, alpha: 0.875, n: 3, flagX: null }],
    ],
    [
      "a column edge splits marks; left to right whatever the order",
      [[12.0, 1, 1], [11.999, 0.5, 0.2], [3, 0.1, 0.1]],
      1,
      [{ x: 3, v: 0.1, alpha: 0.1, n: 1, flagX: null }, { x: 11.999, v: 0.5, alpha: 0.2, n: 1, flagX: null }, { x: 12, v: 1, alpha: 1, n: 1, flagX: null }],
    ],
    [
      "an opaque entry makes the column opaque; opacities outside 0..1 are clamped",
      [[5.2, 0.1, 0.3], [5.3, 2, 1.4], [5.4, 0, -1]],
      1,
      [{ x: 5.3, v: 2, alpha: 1, n: 3, flagX: null }],
    ],
    [
      "the first flagged entry's place is kept, even when another is stronger",
      [[7.1, 0.3, 0.5], [7.2, 0.4, 0.5, true], [7.6, 1, 0.5, true]],
      1,
      [{ x: 7.6, v: 1, alpha: 0.875, n: 3, flagX: 7.2 }],
    ],
    [
      "with two device pixels per px, columns are half as wide",
      [[4.1, 1, 0.5], [4.6, 1, 0.5]],
      0.5,
      [{ x: 4.1, v: 1, alpha: 0.5, n: 1, flagX: null }, { x: 4.6, v: 1, alpha: 0.5, n: 1, flagX: null }],
    ],
    [
      "entries left of zero fall in their own columns",
      [[-0.5, 1, 0.5], [0.5, 1, 0.5]],
      1,
      [{ x: -0.5, v: 1, alpha: 0.5, n: 1, flagX: null }, { x: 0.5, v: 1, alpha: 0.5, n: 1, flagX: null }],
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
  const shape = (groups: { alpha: number; marks: { x: number }[] }[]) => groups.map((g) => [g.alpha, g.marks.map((m) => m.x)]);

  it.each<[string, { x: number; alpha: number }[], number, (number | number[])[][]]>([
    ["apart and of one opacity: one fill", [mark(0, 0.5), mark(10, 0.5), mark(20, 0.5)], 4, [[0.5, [0, 10, 20]]]],
    ["overlapping translucent marks stay in separate fills", [mark(0, 0.5), mark(3, 0.5), mark(6, 0.5), mark(9, 0.5)], 2, [[0.5, [0, 6]], [0.5, [3, 9]]]],
    ["overlapping opaque marks share one fill", [mark(0, 1), mark(1, 1), mark(2, 1)], 4, [[1, [0, 1, 2]]]],
    ["each opacity its own fill, in first-seen order", [mark(0, 1), mark(10, 0.64), mark(20, 1)], 2, [[1, [0, 20]], [0.64, [10]]]],
    ["opacities within one 8-bit step share a fill with the first's", [mark(0, 0.5), mark(10, 0.5001)], 2, [[0.5, [0, 10]]]],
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
