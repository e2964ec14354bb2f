import { useEffect, useRef } from "react";
import { appStore, getApp, setApp, useApp } from "../store";
import { useTexts } from "../texts/index";
import type { Pad } from "../types";
import { minTimelineHeight } from "./timeline/layout";
import { setLowerHeight } from "../chrome/lanes";
import { lowerMax, LOWER_MIN_PX } from "../chrome/scale";

// Layout px throughout: offsetHeight and clientHeight stay unzoomed under the
// page's CSS zoom, as the lower panel's grid row is.
const ROUNDING_PX = 1;
const cssPx = (v: string) => Number.parseFloat(v) || 0;

// What the song area holds besides the timeline: its padding, its rows and the gaps between them.
function aboveTimeline(area: HTMLElement): { above: number; hasTimeline: boolean } {
  const pad = getComputedStyle(area);
  let above = cssPx(pad.paddingTop) + cssPx(pad.paddingBottom);
  const column = area.firstElementChild as HTMLElement | null;
  if (!column) return { above, hasTimeline: false };
  const rows = Array.from(column.children) as HTMLElement[];
  above += cssPx(getComputedStyle(column).rowGap) * Math.max(0, rows.length - 1);
  let hasTimeline = false;
  for (const r of rows) {
    if (r.dataset.testid === "wave-area") hasTimeline = true;
    // A row that gave way to the timeline still counts whole: the lower panel makes room first.
    else above += Math.max(r.offsetHeight, r.scrollHeight);
  }
  return { above, hasTimeline };
}

// The room the lower panel may take, measured from the centre's parts.
export function measureLowerMax(): number {
  const centre = document.querySelector<HTMLElement>('[data-testid="centre"]');
  const area = centre?.querySelector<HTMLElement>('[data-testid="song-area"]');
  if (!centre || !area) return lowerMax({});
  const { above, hasTimeline } = aboveTimeline(area);
  const st = getApp();
  const pads = st.song?.doc.pads ?? [];
  // The canvas takes whole pixels of its zoomed box, so it may come out a pixel short.
  const timelineMin = hasTimeline ? minTimelineHeight(pads, st.s?.settings?.showLanes) + ROUNDING_PX : 0;
  return lowerMax({ centre: centre.clientHeight, above, timelineMin });
}

// Lowers a lower panel that leaves the timeline under its minimum; the
// default height gets the same cap without being stored.
export function fitLowerHeight(): void {
  requestAnimationFrame(() => {
    const max = measureLowerMax();
    const { lowerH, lowerCap } = getApp();
    if (lowerH !== null && lowerH > max) setLowerHeight(max);
    if (lowerCap !== max) setApp({ lowerCap: max });
  });
}

export function Splitter() {
  const t = useTexts();
  const drag = useRef<{ y: number; h: number; max: number; zoom: number } | null>(null);
  const hash = useApp((s) => s.hash);
  const analysed = useApp((s) => !!s.song?.analysis);
  const pads = useApp((s) => s.song?.doc.pads?.filter((p) => p.enabled).length ?? 0);
  const lanes = useApp((s) => s.s?.settings?.showLanes?.length ?? 0);
  const scale = useApp((s) => s.ui.scale);

  useEffect(fitLowerHeight, [hash, analysed, pads, lanes, scale]);
  useEffect(() => {
    // Rows above the timeline change height when they wrap; the centre when the window or the zoom changes.
    const ro = new ResizeObserver(fitLowerHeight);
    const watch = () => {
      const centre = document.querySelector('[data-testid="centre"]');
      if (centre) ro.observe(centre);
      for (const r of Array.from(
        document.querySelector('[data-testid="song-area"]')?.firstElementChild?.children ?? [],
      ))
        if ((r as HTMLElement).dataset.testid !== "wave-area") ro.observe(r);
    };
    watch();
    const unsub = setTimeout(watch, 0);
    let song = getApp().song;
    const stop = appStore.subscribe((s) => {
      if (s.song === song) return;
      song = s.song;
      requestAnimationFrame(watch);
    });
    return () => {
      clearTimeout(unsub);
      stop();
      ro.disconnect();
    };
  }, []);

  return (
    <div
      className="hsplit"
      data-testid="hsplit"
      title={t("split.bar")}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        const lower = document.querySelector<HTMLElement>('[data-testid="lower-panel"]');
        const h = lower?.offsetHeight ?? 300;
        const zoom = lower && h ? lower.getBoundingClientRect().height / h : 1;
        drag.current = { y: e.clientY, h, max: measureLowerMax(), zoom };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (d) setLowerHeight(Math.min(d.max, Math.max(LOWER_MIN_PX, d.h - (e.clientY - d.y) / d.zoom)));
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDoubleClick={() => setLowerHeight(null)}
    />
  );
}
