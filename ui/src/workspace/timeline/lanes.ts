// The fixed table of analysis lanes and the colours the timeline draws with.
import type { PressPoint } from "../../types";
import type { LaneId } from "../../texts/options";

export interface LaneDef {
  id: LaneId;
  kind: string;
  field: "a" | "p" | "s";
  color: string;
  min: number;
}

export const LANES: LaneDef[] = [
  { id: "accent", kind: "onset", field: "a", color: "#ff2d55", min: 0.3 },
  { id: "hit", kind: "onset", field: "p", color: "#ff7a1a", min: 0.6 },
  { id: "kick", kind: "kick", field: "s", color: "#ff5c5c", min: 0.3 },
  { id: "snare", kind: "snare", field: "s", color: "#3dffa0", min: 0.3 },
  { id: "clap", kind: "clap", field: "s", color: "#ffd32a", min: 0.3 },
  { id: "hat", kind: "hat", field: "s", color: "#2ad4ff", min: 0.3 },
  { id: "bass", kind: "bass", field: "s", color: "#9b59ff", min: 0.2 },
  { id: "vocal", kind: "vocal", field: "s", color: "#ff7ad9", min: 0.3 },
];

// The lanes shown, in table order, whatever order the settings list them in.
export const shownLanes = (showLanes: readonly string[] | null | undefined): LaneDef[] =>
  LANES.filter((l) => (showLanes ?? []).includes(l.id));

export function toggledLanes(showLanes: readonly string[] | null | undefined, id: string): string[] {
  const list = [...(showLanes ?? [])];
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

const SECTION_COLORS: Record<string, string> = {
  intro: "#3a6df0",
  verse: "#5d6175",
  build: "#ffb020",
  drop: "#ff2d55",
  break: "#2bcbba",
  outro: "#3a6df0",
};
export const sectionColor = (kind: string) => SECTION_COLORS[kind] ?? "#5d6175";

export const RED = "#ff2d55";
export const BLUE = "#2ad4ff";

export type Rgb = [number, number, number];

// Six hexadecimal digits, "#" optional, blanks around ignored; else orange.
export function parseColor(text: unknown): Rgb {
  const m = typeof text === "string" ? /^#?([0-9a-f]{6})$/i.exec(text.trim()) : null;
  if (!m) return [255, 122, 26];
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export const rgba = ([r, g, b]: Readonly<Rgb>, a: number) => `rgba(${r},${g},${b},${a})`;

// A waveform column's colour from its band means: bass pulls to red, mids to
// yellow, highs to cyan, quiet columns to black; into `out` where given.
export function waveColor(lo: number, mi: number, hi: number, out: Rgb = [0, 0, 0]): Rgb {
  const v = lo + mi + hi + 1;
  out[0] = Math.round((255 * lo + 255 * mi + 42 * hi) / v);
  out[1] = Math.round((45 * lo + 211 * mi + 212 * hi) / v);
  out[2] = Math.round((85 * lo + 42 * mi + 255 * hi) / v);
  return out;
}

// Beat spacing in px and the step of bar numbers on the ruler.
export function beatSpacing(beats: readonly { t: number }[], span: number, w: number): number {
  if (beats.length < 2) return 50;
  const mean = (beats[beats.length - 1].t - beats[0].t) / (beats.length - 1);
  return ((w - 104) / span) * mean;
}

export const barStep = (b: number) => (4 * b >= 26 ? 1 : 16 * b >= 26 ? 4 : 16);

// Overview peaks: column n takes the largest of indices floor(n·N/C) ..
// floor((n+1)·N/C), both included, within the list.
export function overviewPeaks(peak: readonly number[], columns: number): number[] {
  const c = Math.max(1, Math.floor(columns));
  const n = peak.length;
  const out: number[] = new Array(c).fill(0);
  if (!n) return out;
  for (let i = 0; i < c; i++) {
    const a = Math.floor((i * n) / c);
    const b = Math.min(n - 1, Math.floor(((i + 1) * n) / c));
    let m = 0;
    for (let j = a; j <= b; j++) if (peak[j] > m) m = peak[j];
    out[i] = m;
  }
  return out;
}

export interface WaveColumn {
  peak: number;
  color: Rgb;
}

// The waveform reduced for one pixel column covering [t0, t1), into `out`
// where given (a drawing takes a column per pixel); null when the slice
// holds no block.
export function waveColumn(
  wave: {
    dt?: number;
    peak: readonly number[];
    low: readonly number[];
    mid: readonly number[];
    high: readonly number[];
  },
  t0: number,
  t1: number,
  out?: WaveColumn,
): WaveColumn | null {
  const dt = wave.dt || 0.01;
  const a = Math.max(0, Math.floor(t0 / dt));
  const b = Math.min(wave.peak.length, Math.ceil(t1 / dt));
  if (b <= a) return null;
  let p = 0;
  let lo = 0;
  let mi = 0;
  let hi = 0;
  for (let i = a; i < b; i++) {
    if (wave.peak[i] > p) p = wave.peak[i];
    lo += wave.low[i] ?? 0;
    mi += wave.mid[i] ?? 0;
    hi += wave.high[i] ?? 0;
  }
  const k = b - a;
  const c = out ?? { peak: 0, color: [0, 0, 0] };
  c.peak = p;
  waveColor(lo / k, mi / k, hi / k, c.color);
  return c;
}

// Press mark sizes in a pad lane of height h.
export function markSize(h: number, s: number | undefined, manual: boolean) {
  const b = Math.max(3, (h - 7) / 2);
  const w = Math.max(4, Math.min(9, 0.55 * b));
  const tall = h >= 28;
  const st = s ?? 1;
  return {
    b,
    w,
    alpha: 0.55 + 0.45 * st,
    radius: manual ? Math.min(b, tall ? 6.5 : 4.5) : 0,
    halfH: tall ? b * (0.45 + 0.55 * Math.min(1, st)) : b,
  };
}

// Bar height and opacity of an analysis-lane hit of strength v.
export const laneHit = (v: number) => ({ h: 10 * (0.35 + 0.65 * Math.min(1, v)), alpha: 0.25 + 0.75 * Math.min(1, v) });

// The press drawn under the point (x, y) of a lane at `laneY` that is `laneH`
// tall, the nearest when marks overlap: a point beside every mark hits none.
export function pressAtPoint(
  presses: readonly PressPoint[],
  x: number,
  y: number,
  laneY: number,
  laneH: number,
  toX: (t: number) => number,
): PressPoint | null {
  const c = laneY + laneH / 2 - 1;
  let best: PressPoint | null = null;
  let bestPx = Infinity;
  for (const p of presses) {
    const m = markSize(laneH, p.s, !!p.manual);
    const halfW = (p.manual ? m.radius : m.w) + 1;
    const halfH = (p.manual ? m.radius : m.halfH) + 1;
    const dx = Math.abs(toX(p.t) - x);
    if (dx <= halfW && Math.abs(y - c) <= halfH && dx < bestPx) {
      best = p;
      bestPx = dx;
    }
  }
  return best;
}
