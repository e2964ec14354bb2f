import { describe, expect, it } from "vitest";
import * as L from "./lanes";

describe("colours", () => {
  it.each([
    ["#ff7a1a", [255, 122, 26]],
    ["  3DFFA0 ", [61, 255, 160]],
    ["#fff", [255, 122, 26]],
    ["red", [255, 122, 26]],
    [null, [255, 122, 26]],
  ])("parse %s", (txt, rgb) => expect(L.parseColor(txt)).toEqual(rgb));

  it.each([
    [0, 0, 0, [0, 0, 0]],
    [255, 0, 0, [254, 45, 85]],
    [0, 0, 255, [42, 211, 254]],
    [100, 100, 100, [183, 155, 127]],
  ])("wave colour %d %d %d", (lo, mi, hi, rgb) => expect(L.waveColor(lo, mi, hi)).toEqual(rgb));

  it("section kinds", () => {
    expect(L.sectionColor("drop")).toBe("#ff2d55");
    expect(L.sectionColor("weird")).toBe("#5d6175");
  });
});

describe("ruler", () => {
  it.each([
    [7, 1],
    [6.5, 1],
    [5, 4],
    [1.5, 16],
  ])("beats %d px apart → bar step %d", (b, step) => expect(L.barStep(b)).toBe(step));
  it("beat spacing", () => {
    expect(L.beatSpacing([{ t: 0 }], 10, 1104)).toBe(50);
    expect(L.beatSpacing([{ t: 1 }, { t: 1.5 }, { t: 2 }], 10, 1104)).toBe(50);
  });
});

describe("waveform reduction", () => {
  const wave = { dt: 0.01, peak: [10, 200, 30, 40], low: [255, 255, 0, 0], mid: [0, 0, 0, 0], high: [0, 0, 255, 255] };
  it("takes the largest peak and the band means of the slice", () => {
    const c = L.waveColumn(wave, 0, 0.02)!;
    expect(c.peak).toBe(200);
    expect(c.color).toEqual(L.waveColor(255, 0, 0));
    expect(L.waveColumn(wave, 0.015, 0.025)!.peak).toBe(200); // indices 1..2
  });
  it("an empty slice draws nothing", () => {
    expect(L.waveColumn(wave, 0.05, 0.06)).toBeNull();
  });
  it("overview columns overlap their neighbour's first index", () => {
    expect(L.overviewPeaks([1, 9, 2, 3, 8, 1], 3)).toEqual([9, 8, 8]);
    expect(L.overviewPeaks([], 2)).toEqual([0, 0]);
  });
});

describe("lanes and marks", () => {
  it("shown lanes follow the table order and toggle at the end", () => {
    expect(L.shownLanes(["vocal", "accent"]).map((l) => l.id)).toEqual(["accent", "vocal"]);
    expect(L.toggledLanes(["kick"], "hat")).toEqual(["kick", "hat"]);
    expect(L.toggledLanes(["kick", "hat"], "kick")).toEqual(["hat"]);
  });
  it("a press without strength draws at full strength", () => {
    expect(L.markSize(20, undefined, false).alpha).toBe(1);
    expect(L.markSize(40, 0, false).halfH).toBeCloseTo(16.5 * 0.45, 9);
    expect(L.markSize(40, 0.5, true).radius).toBe(6.5);
    expect(L.markSize(20, 0.5, true).radius).toBe(4.5);
    expect(L.markSize(8, 1, false).b).toBe(3);
  });
});

describe("press under the pointer", () => {
  // A dense lane: 20 px tall, a press every 10 px (0.1 s at 100 px a second).
  const presses = Array.from({ length: 10 }, (_, i) => ({ t: i / 10, s: 1 }));
  const toX = (t: number) => 200 + t * 100;
  it.each([
    [200, 110, 0], // on the first mark's centre
    [236, 110, 0.4], // within the fifth mark's drawn half-width (4 px, and a pixel of slack)
    [305, 110, null], // past the last mark, in empty lane space
    [200, 101, null], // above the mark's drawn height
    [150, 110, null],
  ])("at (%s, %s)", (x, y, want) => expect(L.pressAtPoint(presses, x, y, 100, 20, toX)?.t ?? null).toBe(want));
});
