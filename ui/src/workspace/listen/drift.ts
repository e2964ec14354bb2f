// Whether the engine still presses with the sound. Once told a position, the
// engine runs its own line from it (song time `posSec` heard at `atMs`), while
// the page reads from the audio output where the sound is. When the output
// stalls, or its clock runs apart from the machine's, the two part, and the
// page hands the heard position over again.

// Beyond this the presses no longer meet the sound; the output's timestamps
// scatter by a tenth of that.
export const DRIFT_LIMIT_MS = 2;

export interface HandedOver {
  posSec: number; // song time the engine was told
  atMs: number; // performance.now() when it was told
}

// The song time on the engine's line at `nowMs`.
export const engineLine = (h: HandedOver, nowMs: number) => h.posSec + (nowMs - h.atMs) / 1000;

export interface DriftWatch {
  side: -1 | 0 | 1; // the last reading beyond the limit: heard ahead of the line (1) or behind it (-1)
  startChecked: boolean; // a reading after the first render of the start has been taken
}

export const freshWatch = (): DriftWatch => ({ side: 0, startChecked: false });

// One reading: the heard position less the engine's line, in ms, and whether
// the output has rendered the planned start yet. A reading beyond the limit
// hands over when the next agrees with it, so that one stray timestamp moves
// nothing; the first reading after the start is rendered decides alone, since
// a stall at the start is what it looks for.
export function watchDrift(w: DriftWatch, driftMs: number, rendered: boolean): { handOver: boolean; next: DriftWatch } {
  const side = Math.abs(driftMs) > DRIFT_LIMIT_MS ? (Math.sign(driftMs) as -1 | 1) : 0;
  const firstRendered = rendered && !w.startChecked;
  const startChecked = w.startChecked || rendered;
  if (side === 0) return { handOver: false, next: { side: 0, startChecked } };
  if (firstRendered || side === w.side) return { handOver: true, next: { side: 0, startChecked } };
  return { handOver: false, next: { side, startChecked } };
}
