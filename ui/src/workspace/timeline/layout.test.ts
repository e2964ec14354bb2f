import { describe, expect, it } from "vitest";
import {
  fitLanes,
  laneNameFit,
  leastTimelineHeight,
  minTimelineHeight,
  timelineLayout,
  zoneAt,
  gripAt,
  laneIndexAtY,
} from "./layout";
import type { Pad } from "../../types";

const pad = (i: number, enabled = true): Pad =>
  ({
    id: `p${i + 1}`,
    name: `Pad ${i + 1}`,
    color: "#ff7a1a",
    enabled,
    rule: { source: "accent" },
    mode: "trigger",
    targets: [],
    swaps: [],
  }) as Pad;
const pads = (n: number) => Array.from({ length: n }, (_, i) => pad(i));
const sum = (a: number[]) => a.reduce((x, y) => x + y, 0);

describe("fitLanes", () => {
  it.each([
    // wanted, available, upper, expected
    [[20, 20, 20], 100, 130, [20, 20, 20]], // fits as wanted
    [[20, 20, 20, 20, 20, 20], 100, 130, [16, 16, 16, 16, 16, 16]], // scaled evenly
    [[160, 20, 20], 90, 130, [70, 10, 10]], // small lanes held at 10
    [Array(12).fill(20), 100, 130, Array(12).fill(10)], // k×10 over the room: up to the upper bound
    [Array(15).fill(20), 100, 130, Array(15).fill(8)], // beyond the upper bound: floor(130/15)
  ])("%#", (wanted, avail, upper, want) => {
    expect(fitLanes(wanted, avail, upper)).toEqual(want);
  });

  it("never goes below 10 px while 10 px each fits", () => {
    for (let k = 1; k <= 16; k++) {
      const got = fitLanes(
        Array.from({ length: k }, (_, i) => 10 + ((i * 37) % 150)),
        200,
        236,
      );
      expect(Math.min(...got)).toBeGreaterThanOrEqual(10);
      expect(sum(got)).toBeLessThanOrEqual(Math.max(200, k * 10));
    }
  });
});

describe("timelineLayout", () => {
  it("30 enabled pads (more than a song can hold) in 260 px of room", () => {
    // room = H − 66 − 6 − (0 lanes + 13 head) = 260
    const l = timelineLayout(1000, 345, pads(30), [], {});
    expect(l.padLanes.map((x) => x.h)).toEqual(Array(30).fill(7));
    expect(l.waveH).toBe(50);
    expect(l.lanesTop).toBe(120);
    expect(l.padsTop).toBe(133);
    expect(l.padLanes[29].y).toBe(133 + 29 * 7);
  });

  it("no lanes and no pads: no head, the wave takes the room", () => {
    const l = timelineLayout(800, 400, [], [], {});
    expect(l.head).toBe(0);
    expect(l.waveH).toBe(400 - 72);
    expect(l.padH).toBe(20);
  });

  it("off pads are hidden and lanes keep pad indexes", () => {
    const ps = [pad(0), pad(1, false), pad(2)];
    const l = timelineLayout(800, 500, ps, ["kick", "accent"], { p3: 40 });
    expect(l.lanes.map((x) => x.id)).toEqual(["accent", "kick"]);
    expect(l.hidden).toBe(1);
    expect(l.padLanes.map((x) => [x.pi, x.h])).toEqual([
      [0, 20],
      [2, 40],
    ]);
    expect(l.padsTop).toBe(l.lanesTop + 2 * 14 + 13);
    expect(l.laneOf.get(2)!.y).toBe(l.padsTop + 20);
  });

  it("zones, grips and the lane under a box edge", () => {
    const l = timelineLayout(800, 500, pads(2), [], {});
    const [a, b] = l.padLanes;
    expect(zoneAt(l, 10).zone).toBe("overview");
    expect(zoneAt(l, 40).zone).toBe("ruler");
    expect(zoneAt(l, 70).zone).toBe("wave");
    expect(zoneAt(l, l.lanesTop + 1).zone).toBe("lanes");
    expect(zoneAt(l, a.y).lane).toBe(a);
    expect(zoneAt(l, b.y + b.h - 1).lane).toBe(b);
    expect(gripAt(l, 50, a.y + a.h + 2)).toBe(a);
    expect(gripAt(l, 150, a.y + a.h)).toBeNull();
    expect(laneIndexAtY(l, 0)).toBe(0);
    expect(laneIndexAtY(l, 10000)).toBe(1);
  });
});

describe("analysis lanes", () => {
  const four = ["accent", "kick", "snare", "hat"];
  // The canvas's least height for 16 pad lanes: 72 + 13 + 24 + 160 = 269 px.
  it.each([
    ["room for all", 269 + 4 * 14, 16, 4],
    ["a pixel short of the last", 269 + 4 * 14 - 1, 16, 3],
    ["none beside 16 pad lanes at their minimum", 269, 16, 0],
    ["none and the pad lanes still at their minimum", 269 + 13, 16, 0],
    ["all beside no pads", 72 + 13 + 24 + 4 * 14, 0, 4],
  ])("%s", (_, H, n, shown) => {
    const l = timelineLayout(1000, H, pads(n), four, {});
    expect(l.lanes.length).toBe(shown);
    expect(l.padLanes.every((x) => x.h >= 10)).toBe(true);
    expect(l.padLanes.length ? l.padLanes[n - 1].y + l.padLanes[n - 1].h : 0).toBeLessThanOrEqual(H);
  });
});

it("minTimelineHeight", () => {
  expect(minTimelineHeight([pad(0), pad(1, false)], ["kick"])).toBe(72 + 14 + 13 + 24 + 10);
  expect(minTimelineHeight([], [])).toBe(96);
  expect(leastTimelineHeight([pad(0), pad(1, false)])).toBe(72 + 13 + 24 + 10);
});

describe("lane names", () => {
  // The letters with their marks: 0.95 of the size above the baseline, 0.25 below.
  it.each([
    // lane px, name px, baseline px
    [10, 8, 7.6], // 16 pads in the default window
    [11, 9, 8.55],
    [14, 10, 9.5],
    [20, 10, 12.5],
    [40, 11, 14.85],
  ])("a %d px lane", (h, px, baseline) => {
    const fit = laneNameFit(h);
    expect(fit.px).toBe(px);
    expect(fit.baseline).toBeCloseTo(baseline, 6);
  });
  it.each([10, 11, 12, 13, 15, 17, 20, 26, 33, 34, 60, 160])("a %d px lane holds its whole name", (h) => {
    const { px, baseline } = laneNameFit(h);
    expect(baseline - 0.95 * px).toBeGreaterThanOrEqual(0);
    expect(baseline + 0.25 * px).toBeLessThanOrEqual(h);
  });
});
