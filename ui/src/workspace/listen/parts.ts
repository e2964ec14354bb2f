// Listening to a song the page has not kept: the player starts on a part of the
// preview from the start point, which the program decodes and sends in a time
// that does not grow with the song, and asks for the whole preview behind it.
// Further parts follow while the whole is on its way; once it is in, it takes
// over at a moment a little ahead, where the samples of both are the same. A
// long song is played from parts alone, each dropped once played, so that the
// page never holds more of it than what plays and the next part.
// Positions are samples of the preview (22,050 Hz), so that every seam falls
// on the same sample the whole preview has.

export const PREVIEW_RATE = 22050;
// The first part: a short song is a part of its own, and the whole preview of a
// long one has arrived long before it ends.
export const HEAD_SEC = 20;
// Each further part, asked for this long before the parts so far run out.
export const PART_SEC = 30;
export const ASK_AHEAD_SEC = 10;
// Sources start this far ahead of the output's clock, so the start is never late.
export const SWITCH_AHEAD_SEC = 0.1;

export interface PartAsk {
  first: number; // samples
  count: number;
}

// Up to this length the whole preview is asked for and kept (a 15-minute song
// holds 80 MB as floats); a longer song is heard from its parts alone.
export const WHOLE_KEPT_UPTO_SEC = 15 * 60;
export const wantsWhole = (durationSec: number) => durationSec <= WHOLE_KEPT_UPTO_SEC;

// A song this short comes whole at once: its whole preview costs little more than a part.
export const WHOLE_UPTO_SEC = 2 * HEAD_SEC;

// The first part of a start at `offsetSec`; none for a short song, which comes whole.
export const headAsk = (offsetSec: number, durationSec: number): PartAsk | null =>
  durationSec <= WHOLE_UPTO_SEC
    ? null
    : { first: Math.max(0, Math.floor(offsetSec * PREVIEW_RATE)), count: HEAD_SEC * PREVIEW_RATE };

export interface Feed {
  playedSec: number; // song time being played now (the output's clock, not the heard time)
  partsEnd: number; // samples: where the parts asked for so far end
  songEnded: boolean; // a part came back shorter than asked: the song ends at partsEnd
  wholeIn: boolean;
  asking: boolean; // a part is on its way
}

export type FeedStep = { kind: "switch"; atSec: number } | { kind: "ask"; part: PartAsk } | { kind: "wait" };

// What the player does on one tick of its scheduler.
export function feedStep(f: Feed): FeedStep {
  // Parts that reach the song's end need nothing more.
  if (f.songEnded) return { kind: "wait" };
  if (f.wholeIn) return { kind: "switch", atSec: f.playedSec + SWITCH_AHEAD_SEC };
  if (f.asking || f.partsEnd / PREVIEW_RATE - f.playedSec > ASK_AHEAD_SEC) return { kind: "wait" };
  return { kind: "ask", part: { first: f.partsEnd, count: PART_SEC * PREVIEW_RATE } };
}

export interface Placement {
  whenSec: number; // context time at which the source starts
  offsetSec: number; // where in its buffer
}

// Where a source whose buffer begins at song time `bufferStartSec` starts: at
// song time `fromSec` (its own start or later), on the line that plays song
// time `startOffset` at context time `playStart`, never before `earliestSec`
// (context time). The start falls on one of the output's frames (`frameRate`),
// where a source that gives way stops, so the two neither overlap nor leave a gap.
export function placeSource(
  bufferStartSec: number,
  fromSec: number,
  playStart: number,
  startOffset: number,
  earliestSec: number,
  frameRate: number,
): Placement {
  const planned = Math.max(playStart + (Math.max(fromSec, bufferStartSec) - startOffset), earliestSec);
  // The tolerance absorbs the rounding of a time that is already on a frame.
  const when = Math.ceil(planned * frameRate - 1e-6) / frameRate;
  const songAt = startOffset + (when - playStart);
  return { whenSec: when, offsetSec: Math.max(0, songAt - bufferStartSec) };
}
