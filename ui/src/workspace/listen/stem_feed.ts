// The stems of a long song heard in stretches: the six stems of one stretch of
// song time, asked for one after another (each once the Listen's own sound
// has come) a little ahead of the played position, and started together on
// the run's line, each stretch dropped once played. The page so holds some
// tens of seconds of the six stems whatever the song's length, and turns a
// stretch into samples in slices that never hold its thread for long, each
// stem's stretch asked for in pieces.
import { api } from "../../api";
import { placeSource, SWITCH_AHEAD_SEC, type PartAsk } from "./parts";
import { askPieces, piecesToBuffer } from "./pieces";
import { rawHeader } from "./raw";
import { STEM_NAMES } from "./solo";

// Up to this length a song's six stems come whole and are kept (six 5-minute
// stems hold 160 MB as floats); a longer song's come in stretches.
export const STEMS_WHOLE_UPTO_SEC = 5 * 60;
export const stemsWhole = (durationSec: number) => durationSec <= STEMS_WHOLE_UPTO_SEC;

export const STEM_PART_SEC = 30;
// The next stretch is asked for once the stretches in run out this soon.
export const STEM_ASK_AHEAD_SEC = 12;
// A first stretch (or one after a gap) starts this far past the played
// position, which it has about reached once its six stems are in.
export const STEM_LEAD_SEC = 1;

// The line of the run: song time startOffset plays at context time playStart.
export interface RunLine {
  playStart: number;
  startOffset: number;
}

// Where the next stretch begins (stem samples): where the last one ended,
// unless the played position has passed that; then a little past it.
export function nextStretchFirst(nextFirst: number | null, playedSec: number, rate: number): number {
  const lead = Math.floor((playedSec + STEM_LEAD_SEC) * rate);
  return nextFirst === null || nextFirst < playedSec * rate ? Math.max(0, lead) : nextFirst;
}

interface Stretch {
  startSec: number; // song time from which it sounds
  endSec: number;
  sources: AudioBufferSourceNode[];
}

export class StemFeed {
  private rate = 0;
  private nextFirst: number | null = null;
  private asking = false;
  private ended = false;
  private stopped = false;
  private stretches: Stretch[] = [];
  error: string | null = null; // why a stretch did not come; no more are asked

  constructor(
    private readonly c: AudioContext,
    readonly hash: string,
    readonly gains: GainNode[], // one per stem, in STEM_NAMES order
    private readonly line: () => RunLine,
    private readonly turn: () => Promise<void>,
  ) {}

  private played(): number {
    const l = this.line();
    return l.startOffset + (this.c.currentTime - l.playStart);
  }

  // Whether the stems sound at song time t.
  covers(t: number): boolean {
    return this.stretches.some((s) => s.startSec <= t && t < s.endSec);
  }

  tick(): void {
    if (this.stopped || this.asking || this.ended || this.error !== null) return;
    if (this.nextFirst !== null && this.nextFirst / this.rate - this.played() > STEM_ASK_AHEAD_SEC) return;
    void this.askStretch();
  }

  private async askStretch(): Promise<void> {
    this.asking = true;
    try {
      await this.turn();
      if (this.stopped) return;
      if (!this.rate) {
        // An empty stretch tells the stems' rate.
        this.rate = rawHeader((await api.stemAudio(this.hash, STEM_NAMES[0], { first: 0, count: 0 })) ?? new ArrayBuffer(0)).rate;
        if (!this.rate) throw new Error("no stem rate");
      }
      const first = nextStretchFirst(this.nextFirst, this.played(), this.rate);
      const count = STEM_PART_SEC * this.rate;
      const bufs: AudioBuffer[] = [];
      let got = count;
      for (const name of STEM_NAMES) {
        await this.turn();
        if (this.stopped) return;
        const ask = (part: PartAsk) => api.stemAudio(this.hash, name, part);
        const pieces = await askPieces(ask, first, count, { going: () => !this.stopped, missing: "no stem " + name });
        if (this.stopped) return;
        const b = await piecesToBuffer(this.c, pieces);
        bufs.push(b.buf);
        got = Math.min(got, b.count);
      }
      if (this.stopped) return;
      this.nextFirst = first + got;
      this.ended = got < count;
      if (got > 0) this.play(bufs, first / this.rate, (first + got) / this.rate);
    } catch (e) {
      if (!this.stopped) {
        console.error("[Tavrik] stems:", e);
        this.error = e instanceof Error ? e.message : String(e);
      }
    } finally {
      this.asking = false;
    }
  }

  private play(bufs: AudioBuffer[], startSec: number, endSec: number): void {
    const l = this.line();
    const at = placeSource(startSec, startSec, l.playStart, l.startOffset, this.c.currentTime + SWITCH_AHEAD_SEC, this.c.sampleRate);
    const s: Stretch = { startSec: l.startOffset + (at.whenSec - l.playStart), endSec, sources: [] };
    if (s.startSec >= endSec) return;
    bufs.forEach((buf, i) => {
      const src = this.c.createBufferSource();
      src.buffer = buf;
      src.connect(this.gains[i]);
      src.start(at.whenSec, at.offsetSec);
      s.sources.push(src);
    });
    s.sources[0].onended = () => {
      for (const src of s.sources) src.disconnect();
      this.stretches = this.stretches.filter((x) => x !== s);
    };
    this.stretches.push(s);
  }

  stop(): void {
    this.stopped = true;
    for (const s of this.stretches)
      for (const src of s.sources) {
        src.onended = null;
        try {
          src.stop();
        } catch {
          /* never started */
        }
        src.disconnect();
      }
    this.stretches = [];
    for (const g of this.gains) g.disconnect();
  }
}
