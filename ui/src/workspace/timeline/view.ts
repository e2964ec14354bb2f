// The timeline's visible window: clamping, zooming, scrolling, following and
// the zoom slider's logarithmic scale. Pure: the store wrappers call these.
import type { View } from "../../types";

export const NAME_W = 104;
export const MIN_SPAN = 1.5;

export const maxSpan = (duration: number) => Math.max(10, duration || 0);

export function clampView(start: number, span: number, duration: number): { start: number; span: number } {
  const sp = Math.min(Math.max(span, MIN_SPAN), maxSpan(duration));
  const st = Math.min(Math.max(start, 0), Math.max(0, (duration || 0) - sp));
  return { start: st, span: sp };
}

// New window for a new span that keeps the anchor in place on screen; an
// anchor outside the window is replaced by the window's middle.
export function spanAround(
  view: View,
  span: number,
  anchor: number,
  duration: number,
): { start: number; span: number } {
  const sp = clampView(0, span, duration).span;
  let a = anchor;
  if (!(a >= view.start && a <= view.start + view.span)) a = view.start + view.span / 2;
  const start = a - ((a - view.start) * sp) / view.span;
  return clampView(start, sp, duration);
}

// Factor 0 shows the whole song.
export function zoomed(view: View, factor: number, anchor: number, duration: number): { start: number; span: number } {
  if (factor === 0) return { start: 0, span: maxSpan(duration) };
  return spanAround(view, view.span * factor, anchor, duration);
}

// Nothing when t is well inside; else t lands a quarter into the window.
export function keptInView(view: View, t: number, duration: number): { start: number; span: number } | null {
  if (t >= view.start + 0.04 * view.span && t <= view.start + 0.96 * view.span) return null;
  return clampView(t - 0.25 * view.span, view.span, duration);
}

// Following: the window jumps once the followed time leaves its first 90 %.
export function followed(view: View, t: number, duration: number): number | null {
  if (t >= view.start && t <= view.start + 0.9 * view.span) return null;
  const next = clampView(t - 0.1 * view.span, view.span, duration).start;
  return next === view.start ? null : next;
}

const sliderL = (duration: number) => {
  const l = Math.log(maxSpan(duration) / MIN_SPAN);
  return l === 0 ? 1 : l;
};

export function sliderValue(span: number, duration: number): number {
  return Math.round(1000 * (1 - Math.log(span / MIN_SPAN) / sliderL(duration)));
}

export function sliderSpan(value: number, duration: number): number {
  return MIN_SPAN * Math.exp((1 - value / 1000) * sliderL(duration));
}

export const canZoomOut = (span: number, duration: number) => span < maxSpan(duration) - 1e-6;
export const canZoomIn = (span: number) => span > MIN_SPAN + 1e-6;

export function spanText(span: number): string {
  return span >= 100 ? String(Math.round(span)) : span.toFixed(1);
}

// Wheel: sideways (or with Shift) scrolls, else zooms around the pointer.
export function wheeled(
  view: View,
  dx: number,
  dy: number,
  shift: boolean,
  pointerTime: number,
  duration: number,
): { start: number; span: number; follow?: boolean } {
  if (Math.abs(dx) > Math.abs(dy) || shift) {
    const d = ((shift ? dy : dx) / 600) * view.span;
    return { ...clampView(view.start + d, view.span, duration), follow: false };
  }
  const span = clampView(0, view.span * Math.exp(0.0022 * dy), duration).span;
  const start = pointerTime - ((pointerTime - view.start) * span) / view.span;
  return clampView(start, span, duration);
}

export const timeToX = (t: number, view: View, w: number) => NAME_W + ((t - view.start) / view.span) * (w - NAME_W);
export const xToTime = (x: number, view: View, w: number) => view.start + ((x - NAME_W) / (w - NAME_W)) * view.span;
export const overviewX = (t: number, duration: number, w: number) => NAME_W + (t / duration) * (w - 112);
export const overviewTime = (x: number, duration: number, w: number) => ((x - NAME_W) / (w - 112)) * duration;

export const clampTime = (t: number, duration: number | null | undefined) =>
  duration != null && duration > 0 ? Math.min(Math.max(t, 0), duration) : Math.max(t, 0);
