// The page's mirror of how the engine shares a pad's presses among its
// targets and which swap owns a press.
import type { Pad, PressPoint, Swap } from "../../types";

export function spreadTargetIndex(
  mode: string | undefined,
  ti: number,
  running: number,
  n: number,
  previous: number | null,
): number {
  if (n <= 0) return 0;
  const u = ti >>> 0;
  switch (mode) {
    case "strength":
      return Math.min(n - 1, Math.floor((Math.min(u, 999) * n) / 1000));
    case "beat":
    case "bars":
      return u % n;
    case "random": {
      const e = u % n;
      if (previous === e && n > 1) return (e + 1 + (Math.floor(u / 65536) % (n - 1))) % n;
      return e;
    }
    default:
      return running % n;
  }
}

export const AT_TOLERANCE = 0.02;

// Index of the swap owning the press at t, or −1 for the pad's own targets.
export function swapIndexAt(swaps: readonly Swap[] | undefined, t: number): number {
  let best = -1;
  let bestW = Infinity;
  (swaps ?? []).forEach((sw, i) => {
    if (!sw.targets?.length) return;
    let owns: boolean;
    let w: number;
    if (sw.at && sw.at.length) {
      owns = sw.at.some((a) => Math.abs(a - t) <= AT_TOLERANCE);
      w = 0;
    } else {
      owns = sw.from <= t && t < sw.to;
      w = sw.to - sw.from;
    }
    if (owns && w <= bestW) {
      best = i;
      bestW = w;
    }
  });
  return best;
}

export function countPressesPerTarget(
  pad: Pad,
  presses: readonly PressPoint[],
  skip: (p: PressPoint) => boolean,
): number[] {
  const n = pad.targets?.length ?? 0;
  if (!n) return [];
  const counts = new Array<number>(n).fill(0);
  const kept = presses.filter((p) => !skip(p));
  if (pad.all) return counts.map(() => kept.length);
  let running = 0;
  let prev: number | null = null;
  for (const p of [...kept].sort((a, b) => a.t - b.t)) {
    const i = spreadTargetIndex(pad.spread || "turn", p.ti ?? 0, running, n, prev);
    counts[i]++;
    running++;
    prev = i;
  }
  return counts;
}

// Walks a pad's presses in time order with a running count and previous
// choice per target list (the pad's own, each swap's); calls `visit` for each.
export function walkTargets(
  pad: Pad,
  presses: readonly PressPoint[],
  visit: (p: PressPoint, swap: number, index: number) => void,
): void {
  const state = new Map<number, { running: number; prev: number | null }>();
  for (const p of [...presses].sort((a, b) => a.t - b.t)) {
    const swap = swapIndexAt(pad.swaps, p.t);
    const list = swap >= 0 ? pad.swaps[swap].targets : (pad.targets ?? []);
    const st = state.get(swap) ?? { running: 0, prev: null };
    const i = spreadTargetIndex(pad.spread || "turn", p.ti ?? 0, st.running, list.length, st.prev);
    state.set(swap, { running: st.running + 1, prev: i });
    visit(p, swap, i);
  }
}
