// The timeline canvas and its playheads: the drawing loop (loop.ts) and the
// gestures (gestures.ts) share one surface while the view is shown.
import { useEffect, useRef } from "react";
import { attachGestures, newSurface } from "./gestures";
import { keptCanvases, startLoop } from "./loop";

export function Timeline() {
  const wrap = useRef<HTMLDivElement>(null);
  const red = useRef<HTMLDivElement>(null);
  const redOv = useRef<HTMLDivElement>(null);
  const blue = useRef<HTMLDivElement>(null);
  const blueOv = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const { canvas } = keptCanvases();
    wrap.current!.prepend(canvas);
    const sf = newSurface(canvas);
    const stop = startLoop(sf, wrap.current!, {
      red: red.current,
      redOv: redOv.current,
      blue: blue.current,
      blueOv: blueOv.current,
    });
    const detach = attachGestures(sf);
    return () => {
      stop();
      detach();
      canvas.remove();
    };
  }, []);

  return (
    <div className="tl" data-testid="wave-area" ref={wrap}>
      <div className="tl-ph tl-red" data-testid="playhead" ref={red} />
      <div className="tl-ph tl-red-ov" ref={redOv} />
      <div className="tl-ph tl-blue" data-testid="tc-playhead" title="Tollix" ref={blue} />
      <div className="tl-ph tl-blue-ov" ref={blueOv} />
    </div>
  );
}
