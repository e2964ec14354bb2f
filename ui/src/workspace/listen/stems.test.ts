import { beforeEach, describe, expect, it, vi } from "vitest";

const api = vi.hoisted(() => ({ stemAudio: vi.fn() }));
vi.mock("../../api", async (real) => ({ ...(await real<typeof import("../../api")>()), api }));

const { songStems, keptStems } = await import("./stems");
const { KEPT_SONGS } = await import("./recent");
const { STEM_NAMES } = await import("./solo");

// A raw block of `count` samples at 22,050 Hz.
const raw = (count: number) => {
  const b = new ArrayBuffer(8 + 2 * count);
  new DataView(b).setUint32(0, 22050, true);
  new DataView(b).setUint32(4, count, true);
  return b;
};
const context = {
  createBuffer: (_n: number, length: number, sampleRate: number) => ({
    length,
    sampleRate,
    getChannelData: () => new Float32Array(length),
  }),
} as unknown as BaseAudioContext;
// Each stem's first piece (the pieces after it are asked for with it).
const asked = () => api.stemAudio.mock.calls.filter((c) => c[2]?.first === 0).map((c) => c.slice(0, 2).join(":"));
const free = async () => {};

beforeEach(() => {
  api.stemAudio.mockReset();
  api.stemAudio.mockImplementation(async () => raw(4));
});

describe("the stems of recent songs", () => {
  it("are fetched once in stem order, and a song chosen again takes the kept ones", async () => {
    const first = await songStems(context, "a", free);
    expect(asked()).toEqual(STEM_NAMES.map((n) => "a:" + n));
    await songStems(context, "b", free);
    expect(await songStems(context, "a", free)).toBe(first);
    expect(keptStems("a")).toBe(first);
    expect(asked().length).toBe(12);
  });

  it("share one fetch between two asks while it comes", async () => {
    const [x, y] = await Promise.all([songStems(context, "c", free), songStems(context, "c", free)]);
    expect([x === y, asked().length]).toEqual([true, 6]);
  });

  it("keep as many songs as the previews", async () => {
    const songs = Array.from({ length: KEPT_SONGS + 1 }, (_, i) => "k" + i);
    for (const h of songs) await songStems(context, h, free);
    expect(songs.map((h) => !!keptStems(h))).toEqual([false, ...songs.slice(1).map(() => true)]);
  });

  it("wait for their turn before each ask", async () => {
    let open = () => {};
    let gate: Promise<void> | null = null;
    const turn = () => gate ?? Promise.resolve();
    api.stemAudio.mockImplementation(async (_h: string, name: string) => {
      // A Listen starts while the kick comes: the snare waits until it has its sound.
      if (name === "kick") gate = new Promise<void>((r) => (open = r));
      return raw(4);
    });
    const all = songStems(context, "t", turn);
    await new Promise((r) => setTimeout(r, 20));
    expect(asked()).toEqual(["t:kick"]);
    gate = null;
    open();
    expect((await all).length).toBe(STEM_NAMES.length);
    expect(asked()).toEqual(STEM_NAMES.map((n) => "t:" + n));
  });

  it("fail on a missing stem and are asked for again next time", async () => {
    api.stemAudio.mockImplementation(async (_h: string, name: string) => (name === "hat" ? null : raw(4)));
    await expect(songStems(context, "d", free)).rejects.toThrow("no stem hat");
    expect(keptStems("d")).toBeUndefined();
    api.stemAudio.mockImplementation(async () => raw(4));
    await songStems(context, "d", free);
    expect(asked().filter((a) => a === "d:kick").length).toBe(2);
  });
});

describe("the stretches of a long song's stems", async () => {
  const { nextStretchFirst, STEM_LEAD_SEC } = await import("./stem_feed");
  it.each([
    // [where the last stretch ended (samples), played s, first of the next]
    ["the first, a little past the played position", null, 600, (600 + STEM_LEAD_SEC) * 100],
    ["on from the last", 61000, 600, 61000],
    ["on from the last, just reached", 60000, 600, 60000],
    ["after a gap, a little past the played position", 59000, 600, (600 + STEM_LEAD_SEC) * 100],
    ["before the song's start", null, -2, 0],
  ])("%s", (_, last, playedSec, want) => expect(nextStretchFirst(last, playedSec, 100)).toBe(want));
});
