import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Analysis, Pad, SongDoc } from "../../types";

const api = vi.hoisted(() => ({ saveSong: vi.fn(), presses: vi.fn(), setSettings: vi.fn(), previewSet: vi.fn() }));
// Only `api` is faked; the rest of the module, `quiet` among it, is the real one.
vi.mock("../../api", async (real) => ({ ...(await real<typeof import("../../api")>()), api }));

const { appStore, initialState } = await import("../../store");
const A = await import("./actions");

const beats = Array.from({ length: 120 }, (_, i) => ({ t: i * 0.5, bar: Math.floor(i / 4), n: (i % 4) + 1, s: 1 }));
const analysis = {
  duration: 60,
  bpm: 120,
  beatsPerBar: 4,
  beats,
  hits: [],
  sections: [],
  tempo: [],
  events: [],
} as unknown as Analysis;
const pad = (id: string): Pad =>
  ({
    id,
    name: id,
    color: "#ff7a1a",
    enabled: true,
    rule: { source: "kick", added: [], removed: [] },
    mode: "trigger",
    targets: [],
    swaps: [],
  }) as Pad;
const key = (k: string, mods = "") => ({
  key: k,
  code: k === " " ? "Space" : "",
  ctrlKey: mods.includes("c"),
  metaKey: false,
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});

function load(pads: Pad[], presses = pads.map(() => [] as { t: number }[]), hash = "h1") {
  const doc = {
    hash,
    name: "s",
    duration: 60,
    bpm: null,
    beatsPerBar: 4,
    downbeatShift: 0,
    pads,
    path: "",
    file: "",
    fileSig: "",
  } as unknown as SongDoc;
  appStore.setState({
    hash,
    song: { doc, analysis, presses, status: { state: "ready", progress: 1, error: "" } } as never,
    view: { start: 0, span: 30, follow: true },
  });
}
const doc = () => (appStore.getState().song as unknown as { doc: SongDoc }).doc;

beforeEach(() => {
  appStore.setState(initialState(), true);
  for (const f of Object.values(api)) f.mockReset();
  api.saveSong.mockResolvedValue({ ok: true });
  api.presses.mockResolvedValue(null);
});

describe("song keys on the store", () => {
  it("Enter adds at the red bar on the sixteenth grid and keeps it in view", () => {
    load([pad("p1"), pad("p2")]);
    appStore.setState({ pad: 1, cursor: 40.13 });
    expect(A.handleSongKey(key("Enter"))).toBe(true);
    expect(doc().pads[1].rule.added).toEqual([40.125]);
    expect(appStore.getState().sel).toEqual([{ pi: 1, t: 40.125 }]);
    expect(appStore.getState().view.start).toBe(30); // a quarter in, held by the song's end
  });

  it("Enter while the Tollix clock runs at this song adds there and does not scroll", () => {
    load([pad("p1")]);
    // The page's clock stands still, so no busy machine moves the press along the running timecode.
    const now = 5000;
    const clock = vi.spyOn(performance, "now").mockReturnValue(now);
    appStore.setState({
      cursor: 1,
      clock: { running: true, pos: 300, fps: 30, folder: "f1", at: 0, recv: now },
      s: {
        songs: [{ hash: "h1", placed: [{ clip: "c", folder: "f1", start: 0, dur: 3000, offset: 0, here: true }] }],
      } as never,
    });
    A.handleSongKey(key("b"));
    clock.mockRestore();
    const t = doc().pads[0].rule.added![0];
    expect(t).toBeGreaterThanOrEqual(10);
    expect(t).toBeLessThan(10.5);
    expect(appStore.getState().view.start).toBe(0);
  });

  it("digits pick existing pads only; arrows step the red bar by beats and bars", () => {
    load([pad("p1"), pad("p2"), pad("p3")]);
    expect(A.handleSongKey(key("4"))).toBe(false);
    expect(A.handleSongKey(key("2"))).toBe(true);
    expect(appStore.getState().pad).toBe(1);
    appStore.setState({ cursor: 3.1 });
    A.handleSongKey(key("ArrowRight"));
    expect(appStore.getState().cursor).toBe(3.5);
    A.handleSongKey(key("ArrowRight", "s"));
    expect(appStore.getState().cursor).toBe(4);
    A.handleSongKey(key(","));
    expect(appStore.getState().cursor).toBe(3.875);
  });

  it("copy in one song, paste into a song with fewer pads: items of missing pads are skipped", () => {
    load([pad("p1"), pad("p2"), pad("p3"), pad("p4"), pad("p5")], [[{ t: 1 }], [], [], [], [{ t: 2 }]]);
    appStore.setState({
      sel: [
        { pi: 0, t: 1 },
        { pi: 4, t: 2 },
      ],
    });
    expect(A.handleSongKey(key("c", "c"))).toBe(true);
    load([pad("q1"), pad("q2"), pad("q3")], [[], [], []], "h2");
    appStore.setState({ cursor: 10 });
    A.handleSongKey(key("v", "c"));
    expect(doc().pads[0].rule.added).toEqual([10]);
    expect(doc().pads.every((p, i) => i === 0 || !p.rule.added?.length)).toBe(true);
    expect(appStore.getState().sel).toEqual([{ pi: 0, t: 10 }]);
  });

  it("Tab walks the selected pad's presses from the red bar; zoom keys keep the red bar in place", () => {
    load([pad("p1")], [[{ t: 2 }, { t: 5 }, { t: 9 }]]);
    appStore.setState({ cursor: 3 });
    A.handleSongKey(key("Tab"));
    expect(appStore.getState().sel).toEqual([{ pi: 0, t: 5 }]);
    expect(appStore.getState().cursor).toBe(5);
    A.handleSongKey(key("Tab", "s"));
    expect(appStore.getState().sel).toEqual([{ pi: 0, t: 2 }]);
    A.handleSongKey(key("+"));
    const v = appStore.getState().view;
    expect(v.span).toBe(20);
    expect(v.start).toBeCloseTo(2 - (2 * 20) / 30, 9);
    A.handleSongKey(key("f"));
    expect(appStore.getState().view.follow).toBe(false);
  });
});
