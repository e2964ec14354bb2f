import { describe, expect, it } from "vitest";
import {
  DRIFT_LIMIT_MS,
  STEP_NOW_MS,
  STILL_MS,
  engineLine,
  freshWatch,
  outputStands,
  watchDrift,
  type DriftWatch,
} from "./drift";
import {
  ASK_AHEAD_SEC,
  HEAD_SEC,
  PART_SEC,
  PREVIEW_RATE,
  SWITCH_AHEAD_SEC,
  WHOLE_UPTO_SEC,
  feedStep,
  headAsk,
  placeSource,
} from "./parts";
import { toBuffer } from "./previews";
import { rawHeader, rawIntoSliced, SLICE_SAMPLES } from "./raw";
import { RecentPreviews } from "./recent";

describe("handing the heard position over again", () => {
  const w = (held: number | null, startChecked = true, stampMs = 0): DriftWatch => ({
    held: held === null ? null : { driftMs: held, stampMs },
    startChecked,
  });
  it.each([
    // [watch before, drift ms, start rendered, hands over, watch after]; each reading from a later timestamp
    ["in step", w(null), 1.5, true, false, w(null)],
    ["at the limit", w(null), DRIFT_LIMIT_MS, true, false, w(null)],
    ["one reading beyond waits", w(null), 2.5, true, false, w(2.5, true, 1)],
    ["the next agrees", w(2.5), 2.5, true, true, w(null)],
    ["a stall behind, confirmed", w(-30.4), -30, true, true, w(null)],
    ["the other side starts over", w(2.5), -2.5, true, false, w(-2.5, true, 1)],
    ["back in step forgets", w(2.5), 0.3, true, false, w(null)],
    ["a stall still growing waits", w(-20.1), -44.4, true, false, w(-44.4, true, 1)],
    ["a late render that the next reading no longer shows", w(-5.9), -2.2, true, false, w(-2.2, true, 1)],
    ["before the start is rendered", w(null, false), 12, false, false, w(12, false, 1)],
    ["the first render decides alone", w(null, false), 12, true, true, w(null)],
    ["the first render in step", w(null, false), -0.5, true, false, w(null)],
    ["later renders need two", w(null), 12, true, false, w(12, true, 1)],
  ])("%s", (_, before, driftMs, rendered, handOver, after) => {
    expect(watchDrift(before, { driftMs, stampMs: 1, rendered })).toEqual({ handOver, next: after });
  });
  it.each([
    // [watch before, drift ms, hands over, watch after]; a press lies within PRESS_SOON_MS
    ["a step before a press, at once", w(null), -89.5, true, w(null)],
    ["a step ahead before a press, at once", w(null), STEP_NOW_MS, true, w(null)],
    ["a late render before a press waits", w(null), -7.7, false, w(-7.7, true, 1)],
    ["in step before a press", w(null), 1, false, w(null)],
  ])("%s", (_, before, driftMs, handOver, after) => {
    expect(watchDrift(before, { driftMs, stampMs: 1, rendered: true, pressSoon: true })).toEqual({ handOver, next: after });
  });
  it("the same timestamp read again is no second reading", () => {
    const once = watchDrift(w(null), { driftMs: -10, stampMs: 7, rendered: true });
    expect(watchDrift(once.next, { driftMs: -10, stampMs: 7, rendered: true })).toEqual(once);
  });
  it("a fresh watch has not checked the start", () => expect(freshWatch()).toEqual(w(null, false)));

  // Readings every tick after the start was rendered, each the heard position against the line told
  // at the start (ms); a hand-over moves the engine's line to the position heard then.
  const run = (heardMs: number[]) => {
    let watch: DriftWatch = { held: null, startChecked: true };
    let lineMs = 0;
    const at: number[] = [];
    heardMs.forEach((h, i) => {
      const r = watchDrift(watch, { driftMs: h - lineMs, stampMs: i + 1, rendered: true });
      watch = r.next;
      if (r.handOver) {
        at.push(i);
        lineMs = h;
      }
    });
    return { at, lineMs };
  };
  it.each([
    ["a step, at its second reading", [0, 0.1, -10.1, -10.0, -10.1, -10.2], [3], -10],
    [
      "a two-step settle, each step at its second reading",
      [0, -0.1, -10.4, -10.5, -10.4, -20.6, -20.5, -20.6, -20.5],
      [3, 6],
      -20.5,
    ],
    ["a step ahead", [0.2, 0.1, 9.8, 9.9, 10], [3], 9.9],
    ["a stall still growing, once it stands", [0, -20.1, -44.4, -40.2, -40.8, -40.5], [4], -40.8],
    [
      "a busy machine's late renders, never",
      [-0.4, -2.97, -0.04, -4.59, -1.43, 0, -5.89, -2.21, -0.2, -7.71, -2.49, 0.1, -2.46, -0.3, -6.71, -3.2, -0.5],
      [],
      0,
    ],
  ])("%s", (_, heardMs, at, lineMs) => expect(run(heardMs)).toEqual({ at, lineMs }));
  it.each([
    [{ posSec: 2, atMs: 1000 }, 1000, 2],
    [{ posSec: 2, atMs: 1000 }, 1500, 2.5],
    [{ posSec: -0.09, atMs: 40 }, 30, -0.1],
    [{ posSec: 2, atMs: 1000, still: true }, 1500, 2],
  ])("the engine's line from %o at %d ms", (h, nowMs, want) => expect(engineLine(h, nowMs)).toBeCloseTo(want, 12));
  it.each([
    ["running, stamped just now", true, { contextTime: 5, performanceTime: 990 }, 1000, false],
    ["running, stamped STILL_MS ago", true, { contextTime: 5, performanceTime: 1000 - STILL_MS }, 1000, false],
    ["running, no stamp for longer", true, { contextTime: 5, performanceTime: 999 - STILL_MS }, 1000, true],
    ["suspended", false, { contextTime: 5, performanceTime: 999 }, 1000, true],
    ["running, no stamp yet", true, null, 1000, false],
  ])("the output stands still: %s", (_, running, ts, nowMs, want) =>
    expect(outputStands(running, ts, nowMs)).toBe(want),
  );
});

describe("the parts a start plays", () => {
  const feed = { playedSec: 3, partsEnd: 23 * PREVIEW_RATE, songEnded: false, wholeIn: false, asking: false };
  it.each([
    ["the parts reach far enough", feed, { kind: "wait" }],
    [
      "the whole takes over a little ahead",
      { ...feed, wholeIn: true },
      { kind: "switch", atSec: 3 + SWITCH_AHEAD_SEC },
    ],
    ["the parts reach the end", { ...feed, wholeIn: true, songEnded: true }, { kind: "wait" }],
    [
      "the next part when they run short",
      { ...feed, playedSec: 23 - ASK_AHEAD_SEC },
      { kind: "ask", part: { first: 23 * PREVIEW_RATE, count: PART_SEC * PREVIEW_RATE } },
    ],
    ["one part at a time", { ...feed, playedSec: 22, asking: true }, { kind: "wait" }],
    [
      "after a gap",
      { ...feed, playedSec: 30 },
      { kind: "ask", part: { first: 23 * PREVIEW_RATE, count: PART_SEC * PREVIEW_RATE } },
    ],
    ["nothing after the end", { ...feed, playedSec: 22, songEnded: true }, { kind: "wait" }],
  ])("%s", (_, f, want) => expect(feedStep(f)).toEqual(want));

  it.each([
    [0, 600, 0],
    [2, 600, 44100],
    [2.00001, 600, 44100],
    [599.99, 600, 13229779],
  ])("the first part from %d s of %d s starts at sample %d", (t, d, first) =>
    expect(headAsk(t, d)).toEqual({ first, count: HEAD_SEC * PREVIEW_RATE }),
  );
  it.each([20, WHOLE_UPTO_SEC])("a %d s song comes whole", (d) => expect(headAsk(5, d)).toBeNull());

  // [buffer start, from, playStart, startOffset, earliest, frame rate] → [when, offset]
  it.each([
    ["the head on the planned start", [44100 / PREVIEW_RATE, 2, 10.05, 2, 10, 48000], [10.05, 0]],
    ["a head from within its first sample", [1, 1.00002, 10.05, 1.00002, 10, 48000], [10.05, 0.00002]],
    ["the next part at its seam", [22, 22, 10.05, 2, 15, 48000], [Math.ceil(30.05 * 48000 - 1e-6) / 48000, 0]],
    ["a part that comes late", [22, 22, 10.05, 2, 31, 44100], [31, 0.95]],
    ["the whole taking over", [0, 9.1, 10.05, 2, 17.1, 48000], [17.15, 9.1]],
    ["onto the next frame", [0, 5, 10.05, 2, 13, 48000], [Math.ceil(13.05 * 48000 - 1e-6) / 48000, 5]],
  ] as const)("%s", (_, [bufferStart, from, playStart, offset, earliest, rate], [when, inBuffer]) => {
    const p = placeSource(bufferStart, from, playStart, offset, earliest, rate);
    expect(p.whenSec).toBeCloseTo(when, 9);
    expect(p.offsetSec).toBeCloseTo(inBuffer, 9);
    // The source plays the song time of its moment on the line, from one of the output's frames.
    expect(offset + (p.whenSec - playStart)).toBeCloseTo(bufferStart + p.offsetSec, 9);
    expect(Math.abs(p.whenSec * rate - Math.round(p.whenSec * rate))).toBeLessThan(1e-6);
  });
});

describe("the raw audio block", () => {
  const block = (samples: number[], claimed = samples.length) => {
    const b = new ArrayBuffer(8 + 2 * samples.length);
    const dv = new DataView(b);
    dv.setUint32(0, 22050, true);
    dv.setUint32(4, claimed, true);
    samples.forEach((v, i) => dv.setInt16(8 + 2 * i, v, true));
    return b;
  };
  it.each([
    [[16384, -32768, 32767], 3, 3],
    [[1, 2], 5, 2], // a count past the bytes
    [[], 0, 0],
  ])("%o claiming %d holds %d", (samples, claimed, count) =>
    expect(rawHeader(block(samples, claimed))).toEqual({ rate: 22050, count }),
  );
  it("is refused shorter than its header", () => expect(() => rawHeader(new ArrayBuffer(7))).toThrow("no audio"));
  it("an empty block still gives one frame; a short one is no audio", async () => {
    const c = {
      createBuffer: (_channels: number, length: number) => ({ length, getChannelData: () => new Float32Array(length) }),
    } as unknown as BaseAudioContext;
    expect((await toBuffer(c, block([]))).buf.length).toBe(1);
    await expect(toBuffer(c, new ArrayBuffer(3))).rejects.toThrow("no audio");
  });
  it("converts every slice", async () => {
    const n = SLICE_SAMPLES * 2 + 3;
    const samples = Array.from({ length: n }, (_, i) => ((i * 7919) % 65536) - 32768);
    const out = new Float32Array(n);
    await rawIntoSliced(block(samples), out, n);
    for (const i of [0, 1, SLICE_SAMPLES - 1, SLICE_SAMPLES, n - 1]) expect(out[i]).toBe(samples[i] / 32768);
  });
});

describe("the previews kept", () => {
  const kept = (puts: [string, number][], maxSongs = 3, maxSamples = 100) => {
    const r = new RecentPreviews<string>(maxSongs, maxSamples);
    for (const [h, n] of puts) r.put(h, h, n);
    return r;
  };
  it.each([
    [
      "two songs back and forth",
      [
        ["a", 40],
        ["b", 40],
        ["a", 40],
      ],
      ["a", "b"],
    ],
    [
      "the oldest goes past the count",
      [
        ["a", 1],
        ["b", 1],
        ["c", 1],
        ["d", 1],
      ],
      ["d", "c", "b"],
    ],
    [
      "the oldest go past the samples",
      [
        ["a", 30],
        ["b", 30],
        ["c", 50],
      ],
      ["c", "b"],
    ],
    [
      "the last stays however long",
      [
        ["a", 30],
        ["b", 500],
      ],
      ["b"],
    ],
  ] as [string, [string, number][], string[]][])("%s", (_, puts, want) => expect(kept(puts).hashes()).toEqual(want));
  it("a song heard again becomes the most recent", () => {
    const r = kept([
      ["a", 1],
      ["b", 1],
      ["c", 1],
    ]);
    expect(r.get("a")).toBe("a");
    r.put("d", "d", 1);
    expect(r.hashes()).toEqual(["d", "a", "c"]);
    expect(r.get("b")).toBeUndefined();
  });
});
