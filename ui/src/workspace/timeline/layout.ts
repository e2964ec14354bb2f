// Vertical layout of the timeline canvas and the fitting of pad lane heights.
import type { Pad } from "../../types";
import { shownLanes, type LaneDef } from "./lanes";

export const WAVE_TOP = 66;
export const LANE_STEP = 14;
export const HEAD_H = 13;
export const MIN_LANE = 10;
export const DEFAULT_LANE = 20;
// The wave's least height, once the lanes take all the rest.
const WAVE_LEAST = 24;
// Above the wave: overview and ruler; below it, the gap before the lanes.
const OVER_WAVE = WAVE_TOP + 6;

// The analysis lanes shown in `room` px under the wave's gap and beside the
// lanes' head: they give way before the pad lanes, the last first, so that
// the `padsOn` pad lanes keep their minimum.
export function fittingLanes(all: readonly LaneDef[], room: number, padsOn: number): LaneDef[] {
  return all.slice(0, Math.max(0, Math.floor((room - WAVE_LEAST - MIN_LANE * padsOn) / LANE_STEP)));
}

// Heights for k lanes wanting `wanted` px, within `available` (and, when 10 px
// each does not fit, up to `upper`).
export function fitLanes(wanted: readonly number[], available: number, upper: number): number[] {
  const k = wanted.length;
  if (!k) return [];
  const m = MIN_LANE;
  let total = available;
  if (k * m > total) total = Math.max(available, Math.min(upper, k * m));
  const sum = wanted.reduce((a, b) => a + b, 0);
  if (sum <= total) return [...wanted];
  if (k * m >= total) return wanted.map(() => Math.max(1, Math.floor(total / k)));
  const fixed = new Array<boolean>(k).fill(false);
  let a = 1;
  for (;;) {
    const nFixed = fixed.filter(Boolean).length;
    const rest = wanted.reduce((acc, w, i) => (fixed[i] ? acc : acc + w), 0);
    a = rest > 0 ? (total - m * nFixed) / rest : 0;
    let changed = false;
    wanted.forEach((w, i) => {
      if (!fixed[i] && w * a < m) {
        fixed[i] = true;
        changed = true;
      }
    });
    if (!changed) break;
  }
  return wanted.map((w, i) => (fixed[i] ? m : Math.max(m, Math.floor(w * a))));
}

export interface PadLane {
  pi: number;
  y: number;
  h: number;
  wanted: number;
}

export interface TimelineLayout {
  W: number;
  H: number;
  waveTop: number;
  waveH: number;
  lanes: LaneDef[];
  pads: Pad[];
  lanesTop: number;
  head: number;
  padsTop: number;
  padLanes: PadLane[];
  laneOf: Map<number, PadLane>;
  padH: number;
  hidden: number;
}

export const wantedHeight = (stored: Record<string, number> | undefined, pad: Pad) => {
  const h = stored?.[pad.id];
  return typeof h === "number" && h > 0 ? Math.min(160, Math.max(10, h)) : DEFAULT_LANE;
};

export function timelineLayout(
  W: number,
  H: number,
  pads: readonly Pad[],
  showLanes: readonly string[] | null | undefined,
  laneH: Record<string, number> | undefined,
): TimelineLayout {
  const on = pads.map((p, i) => ({ p, i })).filter((x) => x.p.enabled);
  const all = shownLanes(showLanes);
  const head = all.length || pads.length ? HEAD_H : 0;
  const lanes = fittingLanes(all, H - OVER_WAVE - head, on.length);
  const fixed = LANE_STEP * lanes.length + head;
  const room = Math.max(0, H - OVER_WAVE - fixed);
  const wanted = on.map((x) => wantedHeight(laneH, x.p));
  const hs = fitLanes(wanted, Math.max(0, room - 60), Math.max(0, room - WAVE_LEAST));
  const l = hs.reduce((a, b) => a + b, 0);
  const waveH = Math.max(8, room - l);
  const lanesTop = WAVE_TOP + waveH + 4;
  const padsTop = lanesTop + fixed;
  const padLanes: PadLane[] = [];
  const laneOf = new Map<number, PadLane>();
  let y = padsTop;
  on.forEach((x, j) => {
    const lane = { pi: x.i, y, h: hs[j], wanted: wanted[j] };
    padLanes.push(lane);
    laneOf.set(x.i, lane);
    y += hs[j];
  });
  return {
    W,
    H,
    waveTop: WAVE_TOP,
    waveH,
    lanes,
    pads: [...pads],
    lanesTop,
    head,
    padsTop,
    padLanes,
    laneOf,
    padH: padLanes.length ? padLanes[0].h : DEFAULT_LANE,
    hidden: pads.length - on.length,
  };
}

// A pad lane's name: its size and its alphabetic baseline below the lane's
// top. The letters with their marks (Montserrat's reach 0.95 of the size above
// the baseline and 0.25 below) stay inside the lane, its gap line included, so
// the clip to the lane cuts none of them even in the thinnest lanes; a tall
// lane keeps its name near its top.
const NAME_ABOVE = 0.95;
const NAME_BELOW = 0.25;
export function laneNameFit(h: number): { px: number; baseline: number } {
  const reach = NAME_ABOVE + NAME_BELOW;
  const px = h >= 34 ? 11 : Math.max(7, Math.min(10, Math.floor(h / reach)));
  const box = reach * px;
  const top = Math.max(0, Math.min(h - box, Math.min(h / 2 - 1, 11) - box / 2));
  return { px, baseline: top + NAME_ABOVE * px };
}

// The height the timeline asks with its analysis lanes: the lower panel gives
// way to it. The rows above give way only to its least height, without the
// analysis lanes, which give way first.
export function minTimelineHeight(pads: readonly Pad[], showLanes: readonly string[] | null | undefined): number {
  const lanes = shownLanes(showLanes).length;
  const head = lanes || pads.length ? HEAD_H : 0;
  return OVER_WAVE + LANE_STEP * lanes + head + WAVE_LEAST + MIN_LANE * pads.filter((p) => p.enabled).length;
}
export const leastTimelineHeight = (pads: readonly Pad[]) => minTimelineHeight(pads, []);

export type Zone = "overview" | "ruler" | "pad" | "lanes" | "wave";

export function zoneAt(layout: TimelineLayout, y: number): { zone: Zone; lane?: PadLane } {
  if (y < 30) return { zone: "overview" };
  if (y < 50) return { zone: "ruler" };
  if (y >= layout.lanesTop) {
    const lane = layout.padLanes.find((l) => y >= l.y && y < l.y + l.h);
    return lane ? { zone: "pad", lane } : { zone: "lanes" };
  }
  return { zone: "wave" };
}

// The lane whose grip (its bottom line, in the name column) is within 4 px.
export function gripAt(layout: TimelineLayout, x: number, y: number): PadLane | null {
  if (x >= 104) return null;
  return layout.padLanes.find((l) => Math.abs(y - (l.y + l.h - 1)) <= 4) ?? null;
}

// A y above the first lane counts as the first lane, below the last as the last.
export function laneIndexAtY(layout: TimelineLayout, y: number): number {
  const ls = layout.padLanes;
  if (!ls.length) return -1;
  if (y < ls[0].y) return ls[0].pi;
  for (const l of ls) if (y < l.y + l.h) return l.pi;
  return ls[ls.length - 1].pi;
}
