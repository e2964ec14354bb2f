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

const drawnBy = (lane: LaneDef) => (h: Hit): number | null => {
  if (h.kind !== lane.kind) return null;
  const v = (h[lane.field] as number | undefined) ?? 0;
  return v >= lane.min ? v : null;
};

// The hits a lane draws, in the song's order: its kind, at or above its least strength.
function laneHits(hits: readonly Hit[], lane: LaneDef): LaneHit[] {
  let byLane = laneLists.get(hits);
  if (!byLane) laneLists.set(hits, (byLane = new Map()));
  let list = byLane.get(lane);
  if (!list) {
    const drawn = drawnBy(lane);
    list = [];
    for (const h of hits) {
      const v = drawn(h);
      if (v !== null) list.push({ t: h.t, v });
    }
    byLane.set(lane, list);
  }
  return list;
}

// The hits a lane draws between t0 and t1 (s), in the song's order. A view of
// a small part of the song goes through that part alone, so that a song just
// read draws its first frame without a pass over all its hits; a view of much
// of it takes the lane's whole list, worked out once.
export function laneHitsIn(hits: readonly Hit[], lane: LaneDef, t0: number, t1: number): LaneHit[] {
  const inView = (h: { t: number }) => h.t >= t0 && h.t <= t1;
  const [from, to] = timeRange(hits, t0, t1);
  if (4 * (to - from) > hits.length) {
    const all = laneHits(hits, lane);
    const [a, b] = timeRange(all, t0, t1);
    return all.slice(a, b).filter(inView);
  }
  const drawn = drawnBy(lane);
  const out: LaneHit[] = [];
  for (let k = from; k < to; k++) {
    const v = inView(hits[k]) ? drawn(hits[k]) : null;
    if (v !== null) out.push({ t: hits[k].t, v });
  }
  return out;
}
