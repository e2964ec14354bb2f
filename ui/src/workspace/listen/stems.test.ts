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
    copyToChannel: () => {},
  }),
} as unknown as BaseAudioContext;
const asked = () => api.stemAudio.mock.calls.map((c) => c.join(":"));

beforeEach(() => {
  api.stemAudio.mockReset();
  api.stemAudio.mockImplementation(async () => raw(4));
});

describe("the stems of recent songs", () => {
  it("are fetched once in stem order, and a song chosen again takes the kept ones", async () => {
    const first = await songStems(context, "a");
    expect(asked()).toEqual(STEM_NAMES.map((n) => "a:" + n));
    await songStems(context, "b");
    expect(await songStems(context, "a")).toBe(first);
    expect(keptStems("a")).toBe(first);
    expect(asked().length).toBe(12);
  });

  it("share one fetch between two asks while it comes", async () => {
    const [x, y] = await Promise.all([songStems(context, "c"), songStems(context, "c")]);
    expect([x === y, asked().length]).toEqual([true, 6]);
  });

  it("keep as many songs as the previews", async () => {
    const songs = Array.from({ length: KEPT_SONGS + 1 }, (_, i) => "k" + i);
    for (const h of songs) await songStems(context, h);
    expect(songs.map((h) => !!keptStems(h))).toEqual([false, ...songs.slice(1).map(() => true)]);
  });

  it("fail on a missing stem and are asked for again next time", async () => {
    api.stemAudio.mockImplementation(async (_h: string, name: string) => (name === "hat" ? null : raw(4)));
    await expect(songStems(context, "d")).rejects.toThrow("no stem hat");
    expect(keptStems("d")).toBeUndefined();
    api.stemAudio.mockImplementation(async () => raw(4));
    await songStems(context, "d");
    expect(asked().filter((a) => a === "d:kick").length).toBe(2);
  });
});
