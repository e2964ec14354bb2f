import { describe, expect, it } from "vitest";
import type { Song } from "../../types";
import { drawStatic } from "./draw";
import { timelineLayout } from "./layout";

// A 2D context that records what is drawn.
function recorder() {
  const calls: { op: string; args: unknown[]; fill: unknown; alpha: number }[] = [];
  const g: Record<string, unknown> = {
    fillStyle: "",
    strokeStyle: "",
    globalAlpha: 1,
    font: "",
    lineWidth: 1,
    textBaseline: "",
  };
  const rec =
    (op: string) =>
    (...args: unknown[]) =>
      void calls.push({ op, args, fill: g.fillStyle, alpha: g.globalAlpha as number });
  for (const op of ["fillRect", "fillText", "strokeRect", "clearRect", "arc", "moveTo", "lineTo", "fill", "stroke"])
    g[op] = rec(op);
  for (const op of ["save", "restore", "beginPath", "rect", "clip", "closePath", "setLineDash"]) g[op] = () => {};
  g.createLinearGradient = () => ({ addColorStop: () => {} });
  return { g: g as unknown as CanvasRenderingContext2D, calls };
}

const beats = Array.from({ length: 400 }, (_, i) => ({ t: i * 0.5, bar: Math.floor(i / 4), n: (i % 4) + 1 }));
const song = (color = "#ff7a1a"): Song => ({
  doc: {
    hash: "h",
    name: "s",
    pads: [
      {
        id: "p1",
        name: "A very long pad name",
        color,
        enabled: true,
        rule: { source: "kick" },
        mode: "trigger",
        targets: [],
        swaps: [],
      },
    ],
  },
  analysis: {
    duration: 200,
    bpm: 120,
    beats,
    hits: [],
    sections: [{ start: 0, end: 200, level: 2, kind: "drop" }],
    wave: null,
  },
  presses: [[{ t: 10 }, { t: 20, s: 0.2 }]],
});

describe("static layer", () => {
  it("beats 5 px apart: bar numbers every 4th bar, no lines for other beats", () => {
    const { g, calls } = recorder();
    const L = timelineLayout(1104, 400, song().doc.pads, [], {});
    drawStatic(g, L, song(), { start: 0, span: 100, follow: true }, 0, (k) => k); // (1000 / 100) × 0.5 = 5 px
    const numbers = calls
      .filter((c) => c.op === "fillText" && /^\d+$/.test(String(c.args[0])))
      .map((c) => Number(c.args[0]));
    expect(numbers.slice(0, 4)).toEqual([1, 5, 9, 13]);
    expect(calls.some((c) => c.op === "fillRect" && c.args[1] === 44)).toBe(false);
    const texts = calls.filter((c) => c.op === "fillText").map((c) => String(c.args[0]));
    expect(texts).toContain("sec.drop ▮▮");
    expect(texts).toContain("A very long pad"); // cut to 15 characters
  });

  it("a press without strength draws at full strength; a bad colour draws orange", () => {
    const { g, calls } = recorder();
    const s = song("not a colour");
    const L = timelineLayout(1104, 400, s.doc.pads, [], {});
    drawStatic(g, L, s, { start: 0, span: 30, follow: true }, 0, (k) => k);
    const marks = calls.filter((c) => c.op === "fill").map((c) => c.fill);
    expect(marks).toEqual(["rgba(255,122,26,1)", "rgba(255,122,26,0.64)"]);
  });

  it("at whole-song view, presses sharing a pixel column draw as one mark", () => {
    const { g, calls } = recorder();
    const s = song();
    s.presses = [[...Array.from({ length: 40 }, (_, i) => ({ t: 10 + i * 0.004 })), { t: 150 }]]; // 0.2 s per px
    const L = timelineLayout(1104, 400, s.doc.pads, [], {});
    drawStatic(g, L, s, { start: 0, span: 200, follow: true }, 0, (k) => k);
    const fills = calls.filter((c) => c.op === "fill");
    expect(fills.map((c) => c.fill)).toEqual(["rgba(255,122,26,1)"]);
    expect(calls.filter((c) => c.op === "moveTo").length).toBe(2);
  });
});
