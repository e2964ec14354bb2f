import { describe, expect, it } from "vitest";
import type { Analysis, Song, SongDoc } from "../types";
import { analysedTempoOf, analysisFitsDoc } from "./analysedTempo";

const song = (doc: Partial<SongDoc>, state = "ready", analysis: object | null = { bpm: 120.0116 }): Song => ({
  doc: { hash: "h1", name: "s", pads: [], beatsPerBar: 4, ...doc } as unknown as SongDoc,
  analysis: analysis as Analysis | null,
  presses: [],
  status: { state, progress: state === "ready" ? 1 : 0.5, error: "" },
});

describe("analysisFitsDoc", () => {
  // The read that put the analysis in place, then the song as the page holds it now.
  it.each<[string, Song, Song, boolean]>([
    ["the read's own settings", song({ bpm: null }), song({ bpm: null }), true],
    ["a set tempo the read had", song({ bpm: 128.5 }), song({ bpm: 128.5 }), true],
    ["a tempo absent on one side, null on the other", song({}), song({ bpm: null }), true],
    ["a tempo set since", song({ bpm: null }), song({ bpm: 128.5 }), false],
    ["a set tempo cleared since", song({ bpm: 128.5 }), song({ bpm: null }), false],
    ["another bar length", song({ bpm: null }), song({ bpm: null, beatsPerBar: 3 }), false],
    ["the tempo found again now", song({ bpm: null }), song({ bpm: null }, "analyzing"), false],
    ["a read while analysing", song({ bpm: null }, "analyzing"), song({ bpm: null }), false],
    ["a read without analysis", song({ bpm: null }, "ready", null), song({ bpm: null }), false],
    ["another song", song({ bpm: null }), song({ bpm: null, hash: "h2" }), false],
  ])("%s", (_, read, now, fits) => {
    expect(analysisFitsDoc(analysedTempoOf(read), now)).toBe(fits);
  });
});
