// What of a song's lists falls in the view: a list sorted by time is entered
// by halving, so that a jump of the view costs what the view shows and not the
// song's length (the static layer is redrawn seldom, so its code runs cold).
// Each list's order and each lane's hits are worked out once and kept beside
// the list, which a song's update replaces rather than changes.
import type { Hit } from "../../types";
import type { LaneDef } from "./lanes";

interface Timed {
  t: number;
}

const sortedLists = new WeakMap<readonly Timed[], boolean>();

// Whether `list` is in order of time (NaN anywhere makes it not).
export function sortedByTime(list: readonly Timed[]): boolean {
  let sorted = sortedLists.get(list);
  if (sorted === undefined) {
    sorted = true;
    for (let i = 1; i < list.length && sorted; i++) sorted = list[i - 1].t <= list[i].t;
    sortedLists.set(list, sorted);
  }
  return sorted;
}

// The index of the first entry at or after `t` in a sorted list.
function firstFrom(list: readonly Timed[], t: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (list[m].t < t) lo = m + 1;
    else hi = m;
  }
  return lo;
}

// The index range [from, to) of `list` that holds every entry of time t0 ≤ t ≤ t1,
// in the list's order; the whole list where it is not sorted.
export function timeRange(list: readonly Timed[], t0: number, t1: number): [number, number] {
  if (!sortedByTime(list)) return [0, list.length];
  const from = firstFrom(list, t0);
  let to = firstFrom(list, t1);
  while (to < list.length && list[to].t <= t1) to++;
  return [from, to];
}

export interface LaneHit {
  t: number;
  v: number;
}

const laneLists = new WeakMap<readonly Hit[], Map<LaneDef, LaneHit[]>>();

// The hits a lane draws, in the song's order: its kind, at or above its least strength.
export function laneHits(hits: readonly Hit[], lane: LaneDef): LaneHit[] {
  let byLane = laneLists.get(hits);
  if (!byLane) laneLists.set(hits, (byLane = new Map()));
  let list = byLane.get(lane);
  if (!list) {
    list = [];
    for (const h of hits) {
      if (h.kind !== lane.kind) continue;
      const v = (h[lane.field] as number | undefined) ?? 0;
      if (v >= lane.min) list.push({ t: h.t, v });
    }
    byLane.set(lane, list);
  }
  return list;
}
