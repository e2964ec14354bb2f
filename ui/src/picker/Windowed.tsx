// A scrolling list that draws only the rows in view. Every row is `rowPx`
// tall (the list's CSS fixes it), so a row's place is its index times that.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { rowWindow, type RowWindow } from "./rowWindow";

export const ROW_PX = 28;
const OVERSCAN_ROWS = 8;

export function WindowedList(p: {
  testid?: string;
  count: number;
  className?: string;
  children: (i: number) => ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ topPx: 0, px: 0 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const read = () =>
      setView((v) =>
        v.topPx === el.scrollTop && v.px === el.clientHeight ? v : { topPx: el.scrollTop, px: el.clientHeight },
      );
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    el.addEventListener("scroll", read, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener("scroll", read);
    };
  }, []);
  const w: RowWindow = rowWindow(view.topPx, view.px, ROW_PX, p.count, OVERSCAN_ROWS);
  const rows: ReactNode[] = [];
  for (let i = w.first; i < w.last; i++) rows.push(p.children(i));
  return (
    <div
      ref={box}
      className={"pk-list pk-win" + (p.className ? " " + p.className : "")}
      data-testid={p.testid}
      data-rows={p.count}
    >
      <div className="pk-win-all" style={{ height: p.count * ROW_PX }}>
        <div className="pk-win-seen" style={{ transform: `translateY(${w.first * ROW_PX}px)` }}>
          {rows}
        </div>
      </div>
    </div>
  );
}
