// The beat grid as the editing operations and the keyboard step on it.
import type { Analysis, Beat, PressPoint } from "../../types";

export const pressTime = (t: number) => Math.round(t * 10000) / 10000;

const beatTimes = (beats: readonly Beat[] | undefined) => [...(beats ?? [])].map((b) => b.t).sort((a, b) => a - b);

export function snapToSixteenth(analysis: Pick<Analysis, "beats"> | null | undefined, t: number): number {
  const b = beatTimes(analysis?.beats);
  if (b.length < 2) return t;
  const m = b.length - 1;
  let first = b.findIndex((x) => x >= t);
  if (first < 0) first = b.length;
  const i = Math.max(0, first - 2);
  const cands: number[] = [];
  for (let e = i; e <= i + 4 && e + 1 <= m; e++)
    for (let k = 0; k <= 4; k++) cands.push(b[e] + ((b[e + 1] - b[e]) * k) / 4);
  if (t < b[0]) {
    const q = (b[1] - b[0]) / 4;
    cands.push(b[0] - Math.round((b[0] - t) / q) * q);
  }
  if (t > b[m]) {
    const q = (b[m] - b[m - 1]) / 4;
    cands.push(b[m] + Math.round((t - b[m]) / q) * q);
  }
  let best = cands[0];
  for (const c of cands) if (Math.abs(c - t) < Math.abs(best - t)) best = c;
  return Math.max(0, best);
}

export function subdivisionPoints(beats: readonly Beat[] | undefined, k: number): number[] {
  const b = beatTimes(beats);
  const out: number[] = [];
  for (let e = 0; e + 1 < b.length; e++) for (let j = 0; j < k; j++) out.push(b[e] + ((b[e + 1] - b[e]) * j) / k);
  if (b.length) out.push(b[b.length - 1]);
  return out;
}

export function barStarts(beats: readonly Beat[] | undefined, n: number): number[] {
  const sorted = [...(beats ?? [])].sort((a, b) => a.t - b.t);
  const i = sorted.findIndex((b) => b.n === 1);
  if (i < 0) return [];
  return sorted.filter((_, j) => (((j - i) % n) + n) % n === 0).map((b) => b.t);
}

export type StepUnit = "beat" | "bar" | "16";

export function stepCursor(
  analysis: Pick<Analysis, "beats" | "duration">,
  t: number,
  dir: 1 | -1,
  unit: StepUnit,
  n: number,
): number {
  const dur = analysis.duration;
  const clamp = (x: number) => Math.min(Math.max(x, 0), dur);
  if (unit === "bar") {
    const starts = barStarts(analysis.beats, n);
    if (starts.length >= 2) {
      if (dir > 0) {
        const f = starts.find((s) => s >= t + 0.002);
        return clamp(f ?? Math.min(dur, t + (starts[1] - starts[0])));
      }
      const back = starts.filter((s) => s < t - 0.002);
      return clamp(back.length ? back[back.length - 1] : 0);
    }
  }
  const pts = subdivisionPoints(analysis.beats, unit === "16" ? 4 : 1);
  const c = unit === "bar" ? n : 1;
  if (pts.length < 2) return clamp(t + dir * (unit === "bar" ? 2 : unit === "16" ? 0.125 : 0.5));
  if (dir > 0) {
    const i = pts.findIndex((p) => p >= t + 0.002);
    if (i >= 0 && i + c - 1 < pts.length) return clamp(pts[i + c - 1]);
    return clamp(Math.min(dur, t + (pts[1] - pts[0]) * c));
  }
  let i = -1;
  for (let j = 0; j < pts.length; j++) if (pts[j] < t - 0.002) i = j;
  return clamp(i >= 0 && i - (c - 1) >= 0 ? pts[i - (c - 1)] : 0);
}

export function beatLengthAt(analysis: Pick<Analysis, "beats"> | null | undefined, t: number): number {
  const b = beatTimes(analysis?.beats);
  if (b.length < 2) return 0.5;
  let j = b.findIndex((x) => x > t);
  if (j < 0) j = b.length - 1;
  if (j < 1) j = 1;
  return Math.max(0.1, b[j] - b[j - 1]);
}

export function neighbourPress(presses: readonly PressPoint[] | undefined, t: number, dir: 1 | -1): PressPoint | null {
  const list = presses ?? [];
  if (dir > 0) return list.find((p) => p.t > t + 0.001) ?? null;
  for (let i = list.length - 1; i >= 0; i--) if (list[i].t < t - 0.001) return list[i];
  return null;
}
