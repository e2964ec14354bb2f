// The previews of the songs heard lately, so that going back to one of them
// (switching between two songs to compare them) plays at once. Bounded by
// count and by samples, since a 10-minute preview holds 53 MB as floats; the
// song put last always stays.

export const KEPT_SONGS = 3;
export const KEPT_SAMPLES = 20 * 60 * 22050;

interface Entry<T> {
  hash: string;
  value: T;
  samples: number;
}

export class RecentPreviews<T> {
  private list: Entry<T>[] = []; // the most recent first

  constructor(
    private readonly maxSongs = KEPT_SONGS,
    private readonly maxSamples = KEPT_SAMPLES,
  ) {}

  // The song's preview, which becomes the most recent.
  get(hash: string): T | undefined {
    const i = this.list.findIndex((e) => e.hash === hash);
    if (i < 0) return undefined;
    const [e] = this.list.splice(i, 1);
    this.list.unshift(e);
    return e.value;
  }

  // Keeps the song's preview as the most recent; the oldest others go while the bounds are passed.
  put(hash: string, value: T, samples: number): void {
    this.list = [{ hash, value, samples }, ...this.list.filter((e) => e.hash !== hash)];
    let total = this.list.reduce((a, e) => a + e.samples, 0);
    while (this.list.length > 1 && (this.list.length > this.maxSongs || total > this.maxSamples))
      total -= this.list.pop()!.samples;
  }

  hashes(): string[] {
    return this.list.map((e) => e.hash);
  }
}
