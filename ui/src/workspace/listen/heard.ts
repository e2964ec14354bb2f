// Where the listener is: the audio context's time whose sound leaves the
// output now. The output timestamp pairs a context time with the moment its
// frame reached the device; without one (the output not started yet, or a
// web view that lacks it) the current time less the context's latencies is
// the best guess, since currentTime runs ahead of what is heard.
export interface OutputStamp {
  contextTime?: number; // s
  performanceTime?: number; // ms, performance.now()'s clock
}

export const stampValid = (ts: OutputStamp | null | undefined): ts is Required<OutputStamp> =>
  !!ts &&
  typeof ts.contextTime === "number" &&
  typeof ts.performanceTime === "number" &&
  ts.contextTime > 0 &&
  ts.performanceTime > 0;

// The context time heard at `nowMs` (performance.now()).
export function heardContextTime(
  ts: OutputStamp | null | undefined,
  nowMs: number,
  currentTime: number,
  latencySec: number,
): number {
  if (stampValid(ts)) return ts.contextTime + (nowMs - ts.performanceTime) / 1000;
  return currentTime - latencySec;
}

// The performance.now() moment at which context time `ctxTime` is heard.
export function heardAtMs(
  ts: OutputStamp | null | undefined,
  ctxTime: number,
  nowMs: number,
  currentTime: number,
  latencySec: number,
): number {
  return nowMs + (ctxTime - heardContextTime(ts, nowMs, currentTime, latencySec)) * 1000;
}
