// The stems of the songs heard lately, kept as their previews are, so that
// choosing one of them again neither fetches its six stems again nor holds a
// Listen up behind them. Bounded as the previews: by songs, and by one stem's
// samples, so the stems of as many minutes of song stay as previews do.
import { api } from "../../api";
import { type PartAsk } from "./parts";
import { fetchBuffer } from "./pieces";
import { RecentPreviews } from "./recent";
import { STEM_NAMES } from "./solo";

const kept = new RecentPreviews<AudioBuffer[]>();
const fetching = new Map<string, Promise<AudioBuffer[]>>();

export const keptStems = (hash: string) => kept.get(hash);

// The song's stems in `STEM_NAMES` order, fetched one after the other unless
// kept; a second ask while they come shares the first one's. Each stem is
// asked for once `turn` lets it, in pieces, and turned into samples a slice
// at a time, so that a Listen's own sound never waits behind them.
export function songStems(c: BaseAudioContext, hash: string, turn: () => Promise<void>): Promise<AudioBuffer[]> {
  const k = kept.get(hash);
  if (k) return Promise.resolve(k);
  let p = fetching.get(hash);
  if (!p) {
    p = (async () => {
      const out: AudioBuffer[] = [];
      for (const name of STEM_NAMES) {
        await turn();
        const ask = (part: PartAsk) => api.stemAudio(hash, name, part);
        out.push((await fetchBuffer(c, ask, 0, Infinity, { missing: "no stem " + name })).buf);
      }
      kept.put(hash, out, out[0]?.length ?? 0);
      return out;
    })().finally(() => fetching.delete(hash));
    fetching.set(hash, p);
  }
  return p;
}
