import { describe, expect, it } from "vitest";
import {
  autoFactor,
  clampLane,
  dprHasZoom,
  laneOf,
  lowerMax,
  parseLaneMap,
  readUser,
  stepUser,
  zoomFor,
} from "./scale";

describe("ui scale", () => {
  it.each([
    [true, 1480, 920, 1, 1],
    [true, 2960, 1840, 1, 2],
    [false, 2960, 1840, 1.21, 1.21],
    [true, 100, 100, 0.6, 0.3],
    [true, 10000, 10000, 1.8, 4],
    [true, 1480, 460, 1, 0.5],
  ])("auto %s at %sx%s, user %s: %s", (auto, w, h, user, want) => expect(zoomFor(auto, w, h, user)).toBe(want));

  it("steps bigger up to 1.8 and back to exactly 1", () => {
    const seen: number[] = [];
    let u = 1;
    for (let i = 0; i < 8; i++) seen.push((u = stepUser(u, 1)));
    expect(seen).toEqual([1.1, 1.21, 1.331, 1.464, 1.61, 1.771, 1.8, 1.8]);
    const small = stepUser(1, -1);
    expect(small).toBe(0.909);
    expect(stepUser(small, 1)).toBe(1);
    expect(stepUser(1.5, 0)).toBe(1);
  });

  it.each([
    [null, 1],
    ["abc", 1],
    ["0.2", 0.6],
    ["1.25", 1.25],
    ["9", 1.8],
  ])("stored user %s", (s, want) => expect(readUser(s)).toBe(want));

  it("tells whether the pixel ratio carries the zoom", () => {
    expect(dprHasZoom(2, 1, 2, 1)).toBe(true);
    expect(dprHasZoom(1, 1, 2, 1)).toBe(false);
  });
  it("auto factor bounds", () => expect([autoFactor(100, 100), autoFactor(1e5, 1e5)]).toEqual([0.5, 2.5]));
});

describe("lane heights and splitter", () => {
  it.each([
    [300, 160],
    [4, 10],
    [33.6, 34],
  ])("lane %s px → %s", (px, want) => expect(clampLane(px)).toBe(want));
  it("reads lane maps guardedly", () => {
    expect([parseLaneMap(null), parseLaneMap("[1]"), parseLaneMap("{bad"), parseLaneMap('{"a":30}')]).toEqual([
      {},
      {},
      {},
      { a: 30 },
    ]);
    expect([laneOf({ a: 30, b: -1 }, "a"), laneOf({ b: -1 }, "b"), laneOf(undefined, "x")]).toEqual([30, 20, 20]);
  });
  it.each([
    [{}, 600],
    [{ centre: 800 }, 800 - 7 - 200],
    [{ centre: 800, above: 120, timelineMin: 300 }, 800 - 7 - 120 - 300],
    [{ centre: 800, above: 40, timelineMin: 96 }, 800 - 7 - 200],
    [{ centre: 300, above: 120, timelineMin: 300 }, 120],
  ])("lower panel max %j", (m, want) => expect(lowerMax(m)).toBe(want));
});
