// The press log: the engine's "fired" events, newest first. They come in
// bursts (a backlog after the page's thread was held, or queued behind a long
// binary answer on the one socket), so they are gathered and taken in one
// store update per frame: an update per event would draw every view that reads
// the log once per event, back to back.
import { getApp, setApp } from "../store";
import type { FiredPress } from "../types";

export const LOG_KEEP = 200;
// A page in the background draws no frames; its log still follows.
const HIDDEN_FLUSH_MS = 250;

export interface PressLog {
  log: FiredPress[];
  fired: number;
}

// The log after `batches` (each in the engine's order, oldest first): newest
// first, at most LOG_KEEP, and the count of presses fired past the snapshot's.
export function withFired(was: PressLog, snapFired: number, batches: readonly FiredPress[][]): PressLog {
  const fresh: FiredPress[] = [];
  let n = 0;
  for (let b = batches.length - 1; b >= 0; b--) {
    const list = batches[b];
    n += list.length;
    for (let i = list.length - 1; i >= 0 && fresh.length < LOG_KEEP; i--) fresh.push(list[i]);
  }
  return {
    log: fresh.length >= LOG_KEEP ? fresh : fresh.concat(was.log).slice(0, LOG_KEEP),
    fired: Math.max(was.fired, snapFired) + n,
  };
}

let waiting: FiredPress[][] = [];
let frame = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

export function flushFired(): void {
  if (frame) cancelAnimationFrame(frame);
  if (timer) clearTimeout(timer);
  frame = 0;
  timer = null;
  if (!waiting.length) return;
  const batches = waiting;
  waiting = [];
  const st = getApp();
  setApp(withFired({ log: st.log, fired: st.fired ?? 0 }, st.s?.fired ?? 0, batches));
}

export function onFired(list: FiredPress[]): void {
  if (!Array.isArray(list) || !list.length) return;
  waiting.push(list);
  if (timer) return;
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flushFired);
  timer = setTimeout(flushFired, HIDDEN_FLUSH_MS);
}
