// Whether the engine still presses with the sound. Once told a position, the
// engine runs its own line from it (song time `posSec` heard at `atMs`), while
// the page reads from the audio output where the sound is. When the output
// stalls, or its clock runs apart from the machine's, the two part, and the
// page hands the heard position over again as soon as two readings agree.

import { stampValid, type OutputStamp } from "./heard";

// Beyond this the presses no longer meet the sound; the output's timestamps
// scatter by a tenth of that.
export const DRIFT_LIMIT_MS = 2;

export interface HandedOver {
  posSec: number; // song time the engine was told
  atMs: number; // performance.now() when it was told
  still?: boolean; // told that the output stands still there
}

// The song time on the engine's line at `nowMs`.
export const engineLine = (h: HandedOver, nowMs: number) => (h.still ? h.posSec : h.posSec + (nowMs - h.atMs) / 1000);

// The output renders a block every few ms and stamps it: a running context
// whose newest stamp is older than this stands still (a stall), as does a
// context that is not running. Then the engine holds the position, so that no
// press goes out while no sound does.
export const STILL_MS = 30;
export const outputStands = (running: boolean, ts: OutputStamp | null, nowMs: number): boolean =>
  !running || (stampValid(ts) && nowMs - ts.performanceTime > STILL_MS);

// Two readings of one step lie this close: the output's timestamps scatter by
// a few tenths of a ms, while a late render on a busy machine puts a reading
// behind by a few ms that the next one no longer shows.
export const AGREE_MS = DRIFT_LIMIT_MS / 2;
// A reading beyond the limit is checked again this soon, once the output has
// rendered its next block and stamped it, not at the player's next tick.
export const CONFIRM_MS = 12;

// A step this large is no late render (those put a reading a few ms behind):
// when a press comes before a second reading could be handed over, it is
// handed over at once, so that the press meets the sound.
export const STEP_NOW_MS = 10;
// A press this close in song time is scheduled by the engine before the hand-over
// of a second reading (CONFIRM_MS later, then on its way) would reach it.
export const PRESS_SOON_MS = 100;

export interface DriftReading {
  driftMs: number; // the heard position less the engine's line
  stampMs: number; // the output timestamp it was read from (its performance time)
  rendered: boolean; // the output has rendered the planned start
  pressSoon?: boolean; // a press lies within PRESS_SOON_MS of the heard position
}

export interface DriftWatch {
  held: { driftMs: number; stampMs: number } | null; // the last reading beyond the limit
  startChecked: boolean; // a reading after the first render of the start has been taken
}

export const freshWatch = (): DriftWatch => ({ held: null, startChecked: false });

// A reading beyond the limit hands over when the next one, from a later
// timestamp, agrees with it, so that one stray timestamp moves nothing and a
// stall still growing is handed over once it stands. The first reading after
// the start is rendered decides alone, since a stall at the start is what it
// looks for, and so does a step of STEP_NOW_MS or more with a press soon. A
// watch that holds a reading wants the next one CONFIRM_MS later.
export function watchDrift(w: DriftWatch, r: DriftReading): { handOver: boolean; next: DriftWatch } {
  const firstRendered = r.rendered && !w.startChecked;
  const startChecked = w.startChecked || r.rendered;
  if (Math.abs(r.driftMs) <= DRIFT_LIMIT_MS) return { handOver: false, next: { held: null, startChecked } };
  const held = w.held;
  const agrees = !!held && r.stampMs !== held.stampMs && Math.abs(r.driftMs - held.driftMs) <= AGREE_MS;
  const stepBeforePress = !!r.pressSoon && Math.abs(r.driftMs) >= STEP_NOW_MS;
  if (firstRendered || agrees || stepBeforePress) return { handOver: true, next: { held: null, startChecked } };
  // The same timestamp read again says nothing new.
  const keep = held && r.stampMs === held.stampMs ? held : { driftMs: r.driftMs, stampMs: r.stampMs };
  return { handOver: false, next: { held: keep, startChecked } };
}
