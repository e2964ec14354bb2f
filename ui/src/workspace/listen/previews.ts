// The player's previews: the whole preview of a song (kept for the songs heard
// lately, fetched once however many starts wait for it) and the parts a start
// plays while the whole is on its way, each asked for in pieces.
import { api } from "../../api";
import { type PartAsk } from "./parts";
import { fetchBuffer, piecesToBuffer, type RawBuffer } from "./pieces";
import { rawHeader } from "./raw";
import { RecentPreviews } from "./recent";

const kept = new RecentPreviews<AudioBuffer>();
const fetching = new Map<string, Promise<AudioBuffer>>();

export const keptPreview = (hash: string) => kept.get(hash);
export const keepPreview = (hash: string, buf: AudioBuffer) => kept.put(hash, buf, buf.length);

export type { RawBuffer };

// One raw block as a buffer of max(1, count) frames at the block's rate.
export async function toBuffer(c: BaseAudioContext, raw: ArrayBuffer | null): Promise<RawBuffer> {
  if (!raw || !raw.byteLength) throw new Error("no audio");
  const { rate, count } = rawHeader(raw);
  return piecesToBuffer(c, { rate, count, raws: [raw] });
}

const askPreview = (hash: string) => (part: PartAsk) => api.previewAudio(hash, part);

export function wholePreview(c: BaseAudioContext, hash: string): Promise<AudioBuffer> {
  const k = kept.get(hash);
  if (k) return Promise.resolve(k);
  let p = fetching.get(hash);
  if (!p) {
    p = fetchBuffer(c, askPreview(hash), 0, Infinity)
      .then(({ buf }) => {
        keepPreview(hash, buf);
        return buf;
      })
      .finally(() => fetching.delete(hash));
    fetching.set(hash, p);
  }
  return p;
}

export const previewPart = (c: BaseAudioContext, hash: string, ask: PartAsk): Promise<RawBuffer> =>
  fetchBuffer(c, askPreview(hash), ask.first, ask.count);
