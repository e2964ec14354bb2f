import { describe, expect, it } from "vitest";
import { askPieces, nextPiece, PIECE_SAMPLES, PIECES_IN_FLIGHT, piecesToBuffer } from "./pieces";
import { type PartAsk } from "./parts";

// A song of `length` samples (sample i is i % 1000) that answers parts as the program does.
function song(length: number) {
  const asks: PartAsk[] = [];
  let flying = 0;
  let most = 0;
  const ask = async (p: PartAsk) => {
    asks.push(p);
    most = Math.max(most, ++flying);
    await new Promise((r) => setTimeout(r, 0));
    flying--;
    const n = Math.max(0, Math.min(p.count, length - p.first));
    const b = new ArrayBuffer(8 + 2 * n);
    const dv = new DataView(b);
    dv.setUint32(0, 22050, true);
    dv.setUint32(4, n, true);
    for (let i = 0; i < n; i++) dv.setInt16(8 + 2 * i, (p.first + i) % 1000, true);
    return b;
  };
  return { ask, asks, most: () => most };
}
const context = {
  createBuffer: (_n: number, length: number, sampleRate: number) => {
    const data = new Float32Array(length);
    return { length, sampleRate, getChannelData: () => data };
  },
} as unknown as BaseAudioContext;

describe("a stretch asked for in pieces", () => {
  it.each([
    // [name, song length, first, count, samples got]
    ["a part inside the song", 10 * PIECE_SAMPLES, 5, 2 * PIECE_SAMPLES + 7, 2 * PIECE_SAMPLES + 7],
    ["a part past the song's end", PIECE_SAMPLES + 10, 3, 3 * PIECE_SAMPLES, PIECE_SAMPLES + 7],
    ["the whole song", 4 * PIECE_SAMPLES + 1, 0, Infinity, 4 * PIECE_SAMPLES + 1],
    ["a whole of whole pieces", 2 * PIECE_SAMPLES, 0, Infinity, 2 * PIECE_SAMPLES],
    ["a start past the end", 100, 200, 50, 0],
  ])("%s", async (_, length, first, count, got) => {
    const s = song(length);
    const p = await askPieces(s.ask, first, count);
    expect(p.count).toBe(got);
    const { buf } = await piecesToBuffer(context, p);
    const out = buf.getChannelData(0);
    expect(buf.length).toBe(Math.max(1, got));
    for (const i of [0, 1, PIECE_SAMPLES - 1, PIECE_SAMPLES, got - 1].filter((i) => i >= 0 && i < got))
      expect(out[i]).toBe(((first + i) % 1000) / 32768);
    // Contiguous pieces, none over the message size, a few at a time.
    s.asks.forEach((a, i) => {
      expect(a.count).toBeLessThanOrEqual(PIECE_SAMPLES);
      if (i) expect(a.first).toBe(s.asks[i - 1].first + s.asks[i - 1].count);
    });
    expect(s.asks[0].first).toBe(first);
    expect(s.most()).toBeLessThanOrEqual(PIECES_IN_FLIGHT);
    // Never more than the pieces in flight past the end.
    expect(s.asks.length).toBeLessThanOrEqual(Math.ceil(Math.max(1, got) / PIECE_SAMPLES) + PIECES_IN_FLIGHT);
  });

  it("stops asking once told, giving what came", async () => {
    const s = song(100 * PIECE_SAMPLES);
    let going = true;
    const ask = (p: PartAsk) => {
      if (s.asks.length === PIECES_IN_FLIGHT) going = false;
      return s.ask(p);
    };
    const p = await askPieces(ask, 0, Infinity, { going: () => going });
    expect(s.asks.length).toBe(PIECES_IN_FLIGHT + 1);
    expect(p.count).toBe((PIECES_IN_FLIGHT + 1) * PIECE_SAMPLES);
  });

  it("fails on an empty answer, with the caller's word", async () => {
    await expect(askPieces(async () => null, 0, 10, { missing: "no stem kick" })).rejects.toThrow("no stem kick");
    const s = song(3 * PIECE_SAMPLES);
    const ask = (p: PartAsk) => (p.first === PIECE_SAMPLES ? Promise.reject(new Error("gone")) : s.ask(p));
    await expect(askPieces(ask, 0, Infinity)).rejects.toThrow("gone");
  });

  it.each([
    [0, 10, 0, { first: 0, count: 10 }],
    [7, 3 * PIECE_SAMPLES, PIECE_SAMPLES, { first: 7 + PIECE_SAMPLES, count: PIECE_SAMPLES }],
    [0, Infinity, 5 * PIECE_SAMPLES, { first: 5 * PIECE_SAMPLES, count: PIECE_SAMPLES }],
    [0, 10, 10, null],
  ])("from %d, %d samples, %d asked: next %o", (first, count, asked, want) =>
    expect(nextPiece(first, count, asked)).toEqual(want),
  );
});
