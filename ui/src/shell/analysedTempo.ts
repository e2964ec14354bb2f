// Which tempo settings the shown analysis was found with, so that ÷2 and ×2
// act only on the tempo the program finds for the document as it now is.
import type { AnalysedTempo, Song } from "../types";

// What a read of the song says its analysis was found with: a read that is
// "ready" carries the analysis made for its own document's settings.
export function analysedTempoOf(read: Song): AnalysedTempo | null {
  if (!read.analysis || read.status?.state !== "ready") return null;
  return { hash: read.doc.hash, bpm: read.doc.bpm ?? null, beatsPerBar: read.doc.beatsPerBar ?? null };
}

// Whether the song's shown analysis is the one found for the document the page holds.
export function analysisFitsDoc(tempo: AnalysedTempo | null, song: Song): boolean {
  return (
    !!tempo &&
    !!song.analysis &&
    song.status?.state === "ready" &&
    tempo.hash === song.doc.hash &&
    tempo.bpm === (song.doc.bpm ?? null) &&
    tempo.beatsPerBar === (song.doc.beatsPerBar ?? null)
  );
}
