import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialState, setApp } from "../../store";
import type { Song } from "../../types";
import { newSurface } from "./gestures";
import { keptCanvases, startLoop } from "./loop";

// A 2D context that takes every call and notes each with its numbers.
function context(ops: string[]): CanvasRenderingContext2D {
  const state: Record<string | symbol, unknown> = {};
  const known: Record<string, unknown> = {
    getTransform: () => ({ a: 1 }),
    createLinearGradient: () => ({ addColorStop: () => {} }),
    createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    measureText: () => ({ width: 10 }),
  };
  return new Proxy(state, {
    get: (_, k) =>
      k in state
        ? state[k]
        : (known[k as string] ??
          ((...args: unknown[]) =>
            void ops.push(`${String(k)} ${args.filter((a) => typeof a === "number").join(",")}`))),
    set: (_, k, v) => ((state[k] = v), true),
  }) as unknown as CanvasRenderingContext2D;
}

const song = (name: string): Song => ({
  doc: { hash: name, name, pads: [] },
  analysis: {
    duration: 200,
    bpm: 120,
    beats: [{ t: 1, bar: 0, n: 1 }],
    hits: [],
    sections: [],
    wave: { dt: 0.01, peak: [10, 200, 30], low: [1, 1, 1], mid: [1, 1, 1], high: [1, 1, 1] },
  },
  presses: [],
});

// The loop on a box of `size`, one animation frame at a time; `ops` holds what
// the visible canvas was given since the last frame.
function harness() {
  let frames: FrameRequestCallback[] = [];
  const ops: string[] = [];
  vi.stubGlobal("window", { devicePixelRatio: 1 });
  vi.stubGlobal("document", {
    createElement: () => {
      const own: string[] = [];
      return { dataset: {}, style: {}, width: 300, height: 150, getContext: () => context(own), remove: () => {} };
    },
  });
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  const size = { w: 800, h: 400 };
  const box = {
    getBoundingClientRect: () => ({ width: size.w, height: size.h }),
    get offsetWidth() {
      return size.w;
    },
    closest: () => null,
    style: {},
  } as unknown as HTMLElement;
  const canvas = keptCanvases().canvas;
  (canvas as unknown as { getContext: () => CanvasRenderingContext2D }).getContext = () => context(ops);
  const sf = newSurface(canvas);
  const stop = startLoop(sf, box, { red: null, redOv: null, blue: null, blueOv: null });
  const frame = () => {
    ops.length = 0;
    const due = frames;
    frames = [];
    for (const f of due) f(0);
    return [...ops];
  };
  // The box's size changes as a resize of the window would, and is measured.
  const resize = (w: number, h: number) => {
    size.w = w;
    size.h = h;
    sf.size = { w, h };
  };
  return { canvas, frame, resize, stop };
}

const copies = (ops: string[]) => ops.filter((op) => op.startsWith("drawImage"));

describe("timeline loop", () => {
  beforeEach(() => setApp(initialState()));
  afterEach(() => vi.unstubAllGlobals());

  it("a song's first view at a new size takes the new pixels, and draws in the next frame", () => {
    const h = harness();
    setApp({ song: song("a") });
    const first = h.frame();
    expect([h.canvas.width, h.canvas.height]).toEqual([800, 400]);
    expect(copies(first)).toEqual([]);
    expect(first).toContain("clearRect 0,0,800,400");
    expect(copies(h.frame())).toEqual(["drawImage 0,0,800,400,0,0,800,400"]);
    h.stop();
  });

  it("a new size alone, or a new song alone, draws in its own frame; the layer only grows", () => {
    const h = harness();
    setApp({ song: song("a") });
    h.frame();
    h.frame();
    h.resize(640, 300);
    const smaller = h.frame();
    expect([h.canvas.width, h.canvas.height]).toEqual([640, 300]);
    expect(copies(smaller)).toEqual(["drawImage 0,0,640,300,0,0,640,300"]);
    const { layer } = keptCanvases();
    expect([layer.width, layer.height]).toEqual([800, 400]);
    h.resize(700, 500);
    expect(copies(h.frame())).toEqual(["drawImage 0,0,700,500,0,0,700,500"]);
    expect([layer.width, layer.height]).toEqual([800, 500]);
    setApp({ song: song("b") });
    expect(copies(h.frame())).toHaveLength(1);
    expect(copies(h.frame())).toEqual([]);
    h.stop();
  });
});
