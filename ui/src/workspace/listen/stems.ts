// The stems of the songs heard lately, kept as their previews are, so that
// choosing one of them again neither fetches its six stems again nor holds a
// Listen up behind them. Bounded as the previews: by songs, and by one stem's
// samples, so the stems of as many minutes of song stay as previews do.
import { api } from "../../api";
import { decodeRawAudio } from "./clicks";
import { RecentPreviews } from "./recent";
import { STEM_NAMES } from "./solo";

const kept = new RecentPreviews<AudioBuffer[]>();
const fetching = new Map<string, Promise<AudioBuffer[]>>();

export const keptStems = (hash: string) => kept.get(hash);

function toStemBuffer(c: BaseAudioContext, raw: ArrayBuffer): AudioBuffer {
  const { rate, samples } = decodeRawAudio(raw);
  const b = c.createBuffer(1, samples.length, rate);
  b.copyToChannel(samples, 0);
  return b;
}

// The song's stems in `STEM_NAMES` order, fetched one after the other unless
// kept; a second ask while they come shares the first one's.
export function songStems(c: BaseAudioContext, hash: string): Promise<AudioBuffer[]> {
  const k = kept.get(hash);
  if (k) return Promise.resolve(k);
  let p = fetching.get(hash);
  if (!p) {
    p = (async () => {
      const out: AudioBuffer[] = [];
      for (const name of STEM_NAMES) {
        const raw = await api.stemAudio(hash, name);
        if (!raw || !(raw as ArrayBuffer).byteLength) throw new Error("no stem " + name);
        out.push(toStemBuffer(c, raw as ArrayBuffer));
      }
      kept.put(hash, out, out[0]?.length ?? 0);
      return out;
    })().finally(() => fetching.delete(hash));
    fetching.set(hash, p);
  }
  return p;
}
