import { describe, expect, it } from "vitest";
import * as F from "./format";

describe("numbers on the page", () => {
  it.each([
    [0, 3, "0:00.000"],
    [61.5, 3, "1:01.500"],
    [59.9996, 3, "1:00.000"],
    [125.456, 2, "2:05.46"],
    [5, 2, "0:05.00"],
  ])("clock %d/%d", (t, d, txt) => expect(F.clockText(t, d)).toBe(txt));

  it.each([
    [12.5, 0.125, true, "0:12.500  +125 ms #"],
    [12.5, -0.0004, false, "0:12.500  +0 ms"],
    [12.5, -0.02, false, "0:12.500  -20 ms"],
  ])("drag label %#", (t, o, s, txt) => expect(F.dragLabel(t, o, s)).toBe(txt));

  it.each([
    ["128,5", 128.5],
    [" 90 ", 90],
    ["400", null],
    ["20", null],
    ["abc", null],
    ["", null],
    // decimal numbers only, as in Settings
    ["0x80", null],
    ["0b1111111", null],
    ["1.28e2", null],
    [" 0x80 ", null],
    ["0o200", null],
    ["1,28E+2", null],
  ])("BPM answer %s", (a, n) => expect(F.parseBpmAnswer(a)).toBe(n));

  it("tempo chip title and grid", () => {
    const segs = [
      { start: 0, end: 60.25, bpm: 128, grid: true, residualMs: 3.14 },
      { start: 60.25, end: 120, bpm: 127.456, grid: false, residualMs: 12 },
    ];
    expect(F.tempoTitle(segs)).toBe("0.0–60.3 s: 128.00 BPM ✓ (3.1 ms)\n60.3–120.0 s: 127.46 BPM ~ (12.0 ms)");
    expect(F.isStraightGrid(segs)).toBe(false);
    expect(F.isStraightGrid([segs[0]])).toBe(true);
  });

  it("half, double and shift", () => {
    expect(F.halvedBpm(127.4567, 0.5)).toBe(63.728);
    expect(F.halvedBpm(127.4567, 2)).toBe(254.913);
    expect(F.shiftText(0)).toBe("");
    expect(F.shiftText(2)).toBe(" +2");
    expect(F.shiftText(-1)).toBe(" -1");
  });
});
