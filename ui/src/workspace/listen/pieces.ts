// A stretch of raw audio asked for in pieces, each a small message: the
// browser takes in a message of some megabytes in one task of its own, which
// holds the page for hundreds of ms whatever the page then does with it.
import { type PartAsk } from "./parts";
import { nextTurn, rawHeader, rawIntoSliced } from "./raw";

// 128 KB a message: about 3 s of preview. Taking a message in costs the page
// about its size (on a busy machine a median of 5 ms at 256 KB, 2.8 ms at
// 128 KB, 1.7 ms at 64 KB, whose many more asks cost a fifth more in all).
export const PIECE_SAMPLES = 1 << 16;
// Pieces asked for ahead of the one awaited, so the pieces come about as soon
// as the whole stretch would: 768 KB on their way (with three pieces, a busy
// machine's first sound came some 200 ms later).
export const PIECES_IN_FLIGHT = 6;

// The piece after `asked` samples of the stretch of `count` samples from
// `first` (count may be Infinity: up to the end); null once all are asked.
export function nextPiece(first: number, count: number, asked: number): PartAsk | null {
  if (asked >= count) return null;
  return { first: first + asked, count: Math.min(PIECE_SAMPLES, count - asked) };
}

export interface Pieces {
  rate: number;
  count: number; // samples in all
  raws: ArrayBuffer[]; // the answers, in order
}

export type AskRaw = (part: PartAsk) => Promise<ArrayBuffer | null>;

export interface PieceOpts {
  going?: () => boolean; // false stops the asking; what came so far is given
  missing?: string; // the error of an empty answer
}

// The stretch, piece by piece; a piece that comes short is the song's end.
export async function askPieces(ask: AskRaw, first: number, count: number, opts: PieceOpts = {}): Promise<Pieces> {
  const { going = () => true, missing = "no audio" } = opts;
  const flying: { answer: Promise<ArrayBuffer | null>; want: number }[] = [];
  let asked = 0;
  const more = () => {
    const p = going() ? nextPiece(first, count, asked) : null;
    if (!p) return;
    asked += p.count;
    const answer = ask(p);
    // Pieces past the end, or past a failure, are never awaited.
    answer.catch(() => {});
    flying.push({ answer, want: p.count });
  };
  while (flying.length < PIECES_IN_FLIGHT && asked < count && going()) more();
  const out: Pieces = { rate: 0, count: 0, raws: [] };
  while (flying.length) {
    const { answer, want } = flying.shift()!;
    const raw = await answer;
    if (!raw || !raw.byteLength) throw new Error(missing);
    const h = rawHeader(raw);
    out.rate = h.rate;
    out.count += h.count;
    out.raws.push(raw);
    if (h.count < want) break;
    more();
  }
  if (!out.raws.length) throw new Error(missing);
  return out;
}

export interface RawBuffer {
  buf: AudioBuffer;
  count: number; // samples the answers held (the buffer has at least one)
}

// The pieces into one buffer of max(1, count) frames, a slice at a time.
export async function piecesToBuffer(c: BaseAudioContext, p: Pieces): Promise<RawBuffer> {
  const buf = c.createBuffer(1, Math.max(1, p.count), p.rate);
  const out = buf.getChannelData(0);
  let at = 0;
  for (const raw of p.raws) {
    const n = rawHeader(raw).count;
    await nextTurn();
    await rawIntoSliced(raw, out.subarray(at, at + n), n);
    at += n;
  }
  return { buf, count: p.count };
}

export const fetchBuffer = async (c: BaseAudioContext, ask: AskRaw, first: number, count: number, opts?: PieceOpts) =>
  piecesToBuffer(c, await askPieces(ask, first, count, opts));
