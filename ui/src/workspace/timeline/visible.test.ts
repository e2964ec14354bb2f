import { describe, expect, it } from "vitest";
import type { Hit } from "../../types";
import { LANES } from "./lanes";
import { laneHitsIn } from "./visible";

// Hits every 0.25 s over 100 s, of two kinds and changing strengths.
const hits: Hit[] = Array.from({ length: 400 }, (_, i) => ({
  t: i * 0.25,
  kind: i % 3 ? "onset" : "kick",
  a: (i % 7) / 6,
  p: (i % 5) / 4,
}));
const shuffled = [...hits].sort((x, y) => ((x.t * 37) % 11) - ((y.t * 37) % 11));

// What the lane draws by the plain rule: its kind, in view, at or above its least strength.
const expected = (list: Hit[], lane: (typeof LANES)[number], t0: number, t1: number) =>
  list
    .filter((h) => h.kind === lane.kind && h.t >= t0 && h.t <= t1 && ((h[lane.field] as number) ?? 0) >= lane.min)
    .map((h) => ({ t: h.t, v: h[lane.field] ?? 0 }));

describe("laneHitsIn", () => {
  it.each([
    ["a narrow view, from its first hit to its last", hits, 10, 12],
    ["a narrow view between hits", hits, 10.1, 10.6],
    ["a view of most of the song", hits, 5, 95],
    ["the whole song and past it", hits, -1, 200],
    ["a view past the end", hits, 150, 160],
    ["hits out of time order", shuffled, 10, 12],
  ])("%s", (_, list, t0, t1) => {
    for (const lane of LANES.slice(0, 2)) expect(laneHitsIn(list, lane, t0, t1)).toEqual(expected(list, lane, t0, t1));
  });

  it("answers the same list again once the lane's whole list is kept", () => {
    const lane = LANES[0];
    const first = laneHitsIn(hits, lane, 0, 100);
    expect(laneHitsIn(hits, lane, 0, 100)).toEqual(first);
    expect(laneHitsIn(hits, lane, 20, 21)).toEqual(expected(hits, lane, 20, 21));
  });
});
