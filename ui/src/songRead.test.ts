import { describe, expect, it } from "vitest";
import { PIECES_IN_FLIGHT, pieceAsks, readSong, type PieceAsk, type SongAsks } from "./songRead";
import type { Analysis, Song } from "./types";

const wave = (n: number, k: number) => Array.from({ length: n }, (_, i) => (i * k) % 256);

// A song whose analysis has lists past a piece of each kind.
function wholeSong(): Song {
  const analysis = {
    beats: Array.from({ length: 9000 }, (_, i) => ({ bar: i >> 2, n: (i % 4) + 1, s: 0.5, t: i * 0.5 })),
    beatsPerBar: 4,
    bpm: 120,
    duration: 4500,
    hits: Array.from({ length: 5000 }, (_, i) => ({ a: 0, b: i / 4, kind: i % 2 ? "kick" : "vocal", p: 0, s: 1, t: i * 0.9 })),
    sections: [{ end: 4500, kind: "drop", start: 0 }],
    tempo: [{ bpm: 120, end: 4500, grid: true, residualMs: 1, start: 0 }],
    vocals: true,
    wave: { dt: 0.01, high: wave(150000, 3), low: wave(150000, 5), mid: wave(150000, 7), peak: wave(150000, 11) },
  } as unknown as Analysis;
  const presses = [[{ t: 1 }], Array.from({ length: 5000 }, (_, i) => ({ manual: i % 3 === 0, s: 0.5, t: i * 0.7, ti: i % 2 }))];
  return { analysis, doc: { hash: "h", pads: [] } as unknown as Song["doc"], presses, status: { state: "ready", progress: 1 } };
}

const LISTS = ["analysis.beats", "analysis.hits", "analysis.wave.peak", "analysis.wave.low", "analysis.wave.mid",
  "analysis.wave.high", "presses.1"];
const get = (song: Song, place: string) =>
  place.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], song) as unknown[];

// The program's answers of `whole`, `apart` the lists it sends in pieces, as
// they come over the wire (text parsed again); `fail` answers a piece with an error.
function program(whole: Song, apart: string[], fail?: (ask: PieceAsk) => boolean) {
  const asked: PieceAsk[] = [];
  const wholeReads: string[] = [];
  const wire = <T,>(v: T): T => JSON.parse(JSON.stringify(v));
  const asks: SongAsks = {
    head: async () => {
      const head = wire(whole);
      for (const name of apart) get(head, name).length = 0;
      const lists = Object.fromEntries(apart.map((name) => [name, get(whole, name).length]));
      return { ...head, parts: { stamp: 7, lists } };
    },
    part: async (_hash, stamp, ask) => {
      asked.push(ask);
      if (stamp !== 7 || fail?.(ask)) throw "the song's analysis changed";
      return wire(get(whole, ask.list).slice(ask.first, ask.first + ask.count));
    },
    whole: async (hash) => {
      wholeReads.push(hash);
      return wire(whole);
    },
  };
  return { asks, asked, wholeReads };
}

describe("a song read in pieces", () => {
  it.each([[LISTS], [["analysis.hits"]], [["analysis.wave.peak", "presses.1", "analysis.beats"]], [[]]])("is the whole answer, %j apart", async (apart) => {
    const whole = wholeSong();
    const p = program(whole, apart);
    const song = await readSong("h", p.asks);
    expect(JSON.stringify(song)).toBe(JSON.stringify(whole));
    expect(p.wholeReads).toEqual([]);
    expect(p.asked.length).toBe(pieceAsks(Object.fromEntries(apart.map((n) => [n, get(whole, n).length]))).length);
  });

  it("asks each piece once, none past a list's end", () => {
    expect(pieceAsks({ "analysis.hits": 2049, "analysis.wave.peak": 32768 })).toEqual([
      { list: "analysis.hits", first: 0, count: 1024 },
      { list: "analysis.hits", first: 1024, count: 1024 },
      { list: "analysis.hits", first: 2048, count: 1 },
      { list: "analysis.wave.peak", first: 0, count: 32768 },
    ]);
  });

  it("a failed piece reads the song whole and asks no more pieces", async () => {
    const whole = wholeSong();
    const fails = (ask: PieceAsk) => ask.list === "analysis.hits" && ask.first > 0;
    const p = program(whole, LISTS, fails);
    const song = await readSong("h", p.asks);
    expect(JSON.stringify(song)).toBe(JSON.stringify(whole));
    expect(p.wholeReads).toEqual(["h"]);
    // At most the pieces in flight beside the failed one follow it.
    const all = pieceAsks(Object.fromEntries(LISTS.map((n) => [n, get(whole, n).length])));
    expect(p.asked.length).toBeLessThanOrEqual(all.findIndex(fails) + PIECES_IN_FLIGHT);
    expect(p.asked.length).toBeLessThan(all.length);
  });

  it("a piece of another length reads the song whole", async () => {
    const whole = wholeSong();
    const p = program(whole, ["analysis.hits"]);
    const part = p.asks.part;
    p.asks.part = async (hash, stamp, ask) => (await part(hash, stamp, ask))!.slice(1);
    expect(JSON.stringify(await readSong("h", p.asks))).toBe(JSON.stringify(whole));
    expect(p.wholeReads).toEqual(["h"]);
  });

  it("a song not in the library, or not analysed, is answered as it is", async () => {
    const p = program(wholeSong(), LISTS);
    p.asks.head = async () => null;
    expect(await readSong("h", p.asks)).toBeNull();
    const bare = { ...wholeSong(), analysis: null };
    p.asks.head = async () => ({ ...bare });
    expect(await readSong("h", p.asks)).toEqual(bare);
    expect(p.asked).toEqual([]);
  });
});
