import { useEffect, useRef } from "react";
import { getApp, useApp } from "../store";
import { useTexts } from "../texts";
import { setLowerHeight } from "./lanes";
import { lowerMax, LOWER_MIN_PX } from "./scale";

const px = (el: Element | null | undefined) => (el ? el.getBoundingClientRect().height : undefined);

// The room the lower panel may take, measured from the centre's parts.
export function measureLowerMax(): number {
  const centre = document.querySelector('[data-testid="centre"]');
  return lowerMax({
    centre: px(centre),
    header: px(centre?.querySelector('[data-testid="song-head"]')),
    waveArea: px(centre?.querySelector('[data-testid="wave-area"]')),
    waveCanvas: px(centre?.querySelector('[data-testid="wave-area"] canvas')),
    timelineMin: Number((centre as HTMLElement | null)?.dataset.timelineMin) || 0,
  });
}

export function fitLowerHeight(): void {
  requestAnimationFrame(() => {
    const h = getApp().lowerH;
    if (h !== null && h > measureLowerMax()) setLowerHeight(measureLowerMax());
  });
}

export function Splitter() {
  const t = useTexts();
  const drag = useRef<{ y: number; h: number; max: number } | null>(null);
  const hash = useApp((s) => s.hash);
  const analysed = useApp((s) => !!s.song?.analysis);
  const pads = useApp((s) => s.song?.doc.pads?.filter((p) => p.enabled).length ?? 0);
  const lanes = useApp((s) => s.s?.settings?.showLanes?.length ?? 0);

  useEffect(fitLowerHeight, [hash, analysed, pads, lanes]);
  useEffect(() => {
    const first = setTimeout(fitLowerHeight, 300);
    window.addEventListener("resize", fitLowerHeight);
    return () => {
      clearTimeout(first);
      window.removeEventListener("resize", fitLowerHeight);
    };
  }, []);

  return (
    <div
      className="hsplit"
      data-testid="hsplit"
      title={t("split.bar")}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        const lower = document.querySelector('[data-testid="lower-panel"]');
        drag.current = { y: e.clientY, h: px(lower) ?? 300, max: measureLowerMax() };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (d) setLowerHeight(Math.min(d.max, Math.max(LOWER_MIN_PX, d.h - (e.clientY - d.y))));
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
      onDoubleClick={() => setLowerHeight(null)}
    />
  );
}
