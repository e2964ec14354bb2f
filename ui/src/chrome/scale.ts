// UI scale rules: the window's size and the user's factor give the zoom.
export const BASE_W_PX = 1480;
export const BASE_H_PX = 920;
export const USER_MIN = 0.6;
export const USER_MAX = 1.8;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round3 = (v: number) => Math.round(v * 1000) / 1000;

export const autoFactor = (w: number, h: number) => clamp(Math.min(w / BASE_W_PX, h / BASE_H_PX), 0.5, 2.5);

export const zoomFor = (auto: boolean, w: number, h: number, user: number) =>
  round3(clamp((auto ? autoFactor(w, h) : 1) * user, 0.3, 4));

// step 0: back to 1; ±1: ×/÷ 1.1. A result within 0.02 of 1 becomes 1.
export function stepUser(user: number, step: number): number {
  if (step === 0) return 1;
  const next = clamp(round3(step > 0 ? user * 1.1 : user / 1.1), USER_MIN, USER_MAX);
  return Math.abs(next - 1) < 0.02 ? 1 : next;
}

export function readUser(stored: string | null): number {
  const n = stored === null ? NaN : Number(stored);
  return Number.isFinite(n) ? clamp(n, USER_MIN, USER_MAX) : 1;
}

// Whether the device pixel ratio the page sees already includes the zoom.
export const dprHasZoom = (dpr: number, dpr0: number, zoom: number, zoom0: number) =>
  Math.abs(dpr / dpr0 - zoom / zoom0) < Math.abs(dpr / dpr0 - 1);

// Lane heights: 10 to 160 px, default 20.
export const LANE_DEFAULT_PX = 20;
export const clampLane = (px: number) => Math.round(clamp(px, 10, 160));
export const laneOf = (map: Record<string, number> | undefined, padId: string) => {
  const v = map?.[padId];
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : LANE_DEFAULT_PX;
};

export function parseLaneMap(text: string | null): Record<string, number> {
  if (!text) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// The splitter's highest lower panel (layout px): the centre less the
// splitter and whatever the song area needs, which is all it holds above the
// timeline plus the timeline's own minimum, and never under the area's row
// minimum.
export const LOWER_MIN_PX = 120;
export const SPLITTER_PX = 7;
export const SONG_AREA_MIN_PX = 200;
export function lowerMax(m: { centre?: number; above?: number; timelineMin?: number }): number {
  if (m.centre === undefined) return 600;
  const need = Math.max(SONG_AREA_MIN_PX, (m.above ?? 0) + (m.timelineMin ?? 0));
  return Math.max(LOWER_MIN_PX, Math.floor(m.centre - SPLITTER_PX - need));
}
