import { describe, expect, it } from "vitest";
import * as v from "./view";

const view = (start: number, span: number, follow = true) => ({ start, span, follow });

describe("clampView", () => {
  it.each([
    // start, span, duration, expected
    [0, 30, 300, { start: 0, span: 30 }],
    [-5, 1, 300, { start: 0, span: 1.5 }],
    [290, 30, 300, { start: 270, span: 30 }],
    [3, 30, 6, { start: 0, span: 10 }], // a 6 s song shows 10 s, start 0
    [0, 900, 300, { start: 0, span: 300 }],
  ])("%#: (%d, %d) in %d s", (start, span, d, want) => {
    expect(v.clampView(start, span, d)).toEqual(want);
  });
});

describe("zoom", () => {
  it.each([
    // view, factor, anchor, duration, expected
    [view(10, 30), 1 / 1.5, 25, 300, { start: 15, span: 20 }], // anchor stays at its place
    [view(10, 30), 1.5, 100, 300, { start: 2.5, span: 45 }], // outside: the middle is the anchor
    [view(10, 30), 0, 25, 300, { start: 0, span: 300 }],
    [view(0, 30), 0, 0, 6, { start: 0, span: 10 }],
  ])("%#", (vw, f, anchor, d, want) => {
    const got = v.zoomed(vw, f, anchor, d);
    expect(got.start).toBeCloseTo(want.start, 9);
    expect(got.span).toBeCloseTo(want.span, 9);
  });
});

describe("keep in view and follow", () => {
  it.each([
    [view(10, 30), 11.3, null],
    [view(10, 30), 11.1, { start: 3.6, span: 30 }],
    [view(10, 30), 50, { start: 42.5, span: 30 }],
  ])("keep %#", (vw, t, want) => {
    const got = v.keptInView(vw, t, 300);
    if (want === null) expect(got).toBeNull();
    else expect(got!.start).toBeCloseTo(want.start, 9);
  });
  it("jumps by 0.8 span once the time passes 90 %", () => {
    expect(v.followed(view(0, 10), 8.9, 300)).toBeNull();
    expect(v.followed(view(0, 10), 9.01, 300)).toBeCloseTo(8.01, 9);
    expect(v.followed(view(50, 10), 10, 300)).toBe(9);
    expect(v.followed(view(0, 10), 9.5, 10)).toBeNull(); // at the end nothing can move
  });
});

describe("zoom slider", () => {
  it.each([
    [300, 300, 0],
    [1.5, 300, 1000],
    [10, 6, 0],
  ])("span %d of %d s → %d", (span, d, value) => {
    expect(v.sliderValue(span, d)).toBe(value);
  });
  it("round-trips", () => {
    for (const value of [0, 250, 500, 999, 1000]) expect(v.sliderValue(v.sliderSpan(value, 300), 300)).toBe(value);
    expect(v.sliderSpan(0, 300)).toBeCloseTo(300, 9);
  });
  it.each([
    [1.5, false, true],
    [1.5000001, false, true],
    [300, true, false],
    [299.99, true, true],
  ])("buttons at %d", (span, zoomIn, zoomOut) => {
    expect(v.canZoomIn(span)).toBe(zoomIn && span > 1.5 + 1e-6);
    expect(v.canZoomOut(span, 300)).toBe(zoomOut);
  });
  it.each([
    [99.96, "100.0"],
    [100.4, "100"],
    [12.34, "12.3"],
  ])("span chip %d", (s, txt) => expect(v.spanText(s)).toBe(txt));
});

describe("wheel", () => {
  it("Shift with vertical 600 scrolls one span and stops following", () => {
    expect(v.wheeled(view(10, 20), 0, 600, true, 15, 300)).toEqual({ start: 30, span: 20, follow: false });
  });
  it("sideways scrolls by the horizontal delta", () => {
    expect(v.wheeled(view(10, 20), -300, 10, false, 15, 300)).toEqual({ start: 0, span: 20, follow: false });
  });
  it("vertical zooms around the pointer", () => {
    const got = v.wheeled(view(10, 20), 0, 100, false, 20, 300);
    const span = 20 * Math.exp(0.22);
    expect(got.span).toBeCloseTo(span, 9);
    expect(got.start).toBeCloseTo(20 - (10 * span) / 20, 9);
    expect(got).not.toHaveProperty("follow");
  });
});

describe("coordinates", () => {
  it("maps time and x both ways", () => {
    const vw = view(10, 20);
    expect(v.timeToX(20, vw, 1104)).toBe(604);
    expect(v.xToTime(604, vw, 1104)).toBe(20);
    expect(v.overviewX(150, 300, 1112)).toBe(604);
    expect(v.overviewTime(604, 300, 1112)).toBe(150);
    expect(v.clampTime(-1, 30)).toBe(0);
    expect(v.clampTime(40, 30)).toBe(30);
    expect(v.clampTime(40, null)).toBe(40);
  });
});
