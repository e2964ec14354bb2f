// The click voices and the pure parts of the click scheduler.
import type { Pad, PressPoint } from "../../types";

export interface Voice {
  f: number;
  glide?: number;
  wave: OscillatorType;
  len: number;
  gain: number;
}

const V = (f: number, glide: number | undefined, wave: OscillatorType, len: number, gain: number): Voice => ({
  f,
  glide,
  wave,
  len,
  gain,
});

export const VOICES: Record<string, Voice> = {
  phrase: V(2093, undefined, "sine", 0.22, 0.3),
  bar: V(1568, undefined, "sine", 0.06, 0.28),
  beat: V(1319, undefined, "sine", 0.035, 0.2),
  section: V(1175, undefined, "sine", 0.15, 0.24),
  kick: V(160, 55, "sine", 0.09, 0.55),
  snareonly: V(660, undefined, "triangle", 0.05, 0.3),
  clap: V(990, undefined, "square", 0.03, 0.16),
  snare: V(784, undefined, "triangle", 0.05, 0.28),
  hat: V(4186, undefined, "square", 0.015, 0.09),
  accent: V(2637, undefined, "square", 0.05, 0.18),
  hit: V(1760, undefined, "square", 0.04, 0.16),
  drop: V(880, 220, "sawtooth", 0.35, 0.22),
  offbeat: V(1047, undefined, "triangle", 0.03, 0.2),
  build: V(523, 1047, "square", 0.04, 0.12),
  cut: V(300, 60, "sine", 0.25, 0.34),
  break: V(392, undefined, "sine", 0.3, 0.24),
  fill: V(1397, undefined, "triangle", 0.035, 0.2),
  bass: V(110, undefined, "sine", 0.12, 0.45),
  vocal: V(587, undefined, "triangle", 0.08, 0.22),
  manual: V(1500, undefined, "square", 0.045, 0.28),
};

// A hand-placed press of a pad that listens to something else sounds the
// "manual" voice, as does an unknown source.
export const voiceFor = (source: string, manual: boolean | undefined): Voice =>
  (manual && source !== "manual" ? undefined : VOICES[source]) ?? VOICES.manual;

export const clickLevel = (voice: Voice, s: number | undefined, loud: boolean) =>
  Math.min(0.9, voice.gain * (0.55 + 0.45 * Math.min(1, s ?? 1)) * (loud ? 1.4 : 1));

// First index whose t is greater than `from`.
export function firstAfter(presses: readonly PressPoint[], from: number): number {
  let lo = 0;
  let hi = presses.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (presses[mid].t <= from) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface ClickWindow {
  from: number;
  horizon: number;
}

// The song-time window one scheduler tick covers. A tick so late that the
// last window ended more than 10 ms back starts at the played time − 0.01.
export function clickWindow(now: number, scheduledTo: number): ClickWindow {
  return { from: Math.max(scheduledTo, now - 0.01), horizon: now + 0.25 };
}

export interface Click {
  pad: number;
  t: number;
  voice: Voice;
  level: number;
}

export function clicksIn(
  pads: readonly Pad[],
  presses: readonly PressPoint[][],
  selected: number,
  w: ClickWindow,
): Click[] {
  const out: Click[] = [];
  pads.forEach((pad, pi) => {
    if (!pad.enabled) return;
    const list = presses[pi] ?? [];
    for (let i = firstAfter(list, w.from); i < list.length && list[i].t <= w.horizon; i++) {
      const p = list[i];
      const voice = voiceFor(pad.rule?.source ?? "manual", p.manual);
      out.push({ pad: pi, t: p.t, voice, level: clickLevel(voice, p.s, pi === selected) });
    }
  });
  return out;
}

// Whether an enabled pad presses in the song-time window (from, to].
export const pressWithin = (pads: readonly Pad[], presses: readonly PressPoint[][], from: number, to: number) =>
  pads.some((pad, pi) => {
    const list = presses[pi] ?? [];
    const i = firstAfter(list, from);
    return pad.enabled && i < list.length && list[i].t <= to;
  });

// Where a start at t begins: 0 within the last 0.25 s, clamped to the song.
export function startOffset(t: number | null | undefined, duration: number): number {
  let o = t ?? 0;
  if (!Number.isFinite(o)) o = 0;
  if (o >= duration - 0.25) o = 0;
  return Math.min(Math.max(o, 0), Math.max(0, duration - 0.05));
}
