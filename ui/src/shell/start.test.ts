import { beforeEach, describe, expect, it, vi } from "vitest";
import type { EngineSnapshot } from "../types";

const api = vi.hoisted(() => ({
  song: vi.fn(),
  doc: vi.fn(),
  setSettings: vi.fn(),
  stemsStatus: vi.fn(),
  stemsMake: vi.fn(),
  presses: vi.fn(),
  saveSong: vi.fn(),
}));
// Only `api` is faked; the rest of the module, `quiet` among it, is the real one.
vi.mock("../api", async (real) => ({ ...(await real<typeof import("../api")>()), api }));

const { appStore, initialState } = await import("../store");
const { langStore } = await import("../texts");
const { onSnapshot, onSongStatus } = await import("./start");

const snap = (lang: string, songs: { hash: string; state: string; n?: number[]; here?: boolean }[], lastSong = "") =>
  ({
    settings: { lang, lastSong },
    fired: 10,
    songs: songs.map((s) => ({
      hash: s.hash,
      name: s.hash,
      local: true,
      status: { state: s.state, progress: 1, error: "" },
      placed: s.here ? [{ here: true }] : [],
      pads: (s.n ?? []).map((n, i) => ({ id: "p" + i, n })),
    })),
  }) as unknown as EngineSnapshot;

beforeEach(() => {
  appStore.setState(initialState(), true);
  langStore.setState({ lang: "vi" });
  for (const f of Object.values(api)) f.mockReset();
  api.song.mockResolvedValue(null);
  api.doc.mockResolvedValue(null);
  api.setSettings.mockResolvedValue(null);
});

describe("engine snapshot", () => {
  it("selects the start song, and follows the language only when it changes", () => {
    onSnapshot(
      snap("en", [
        { hash: "a", state: "ready" },
        { hash: "b", state: "ready", here: true },
      ]),
    );
    expect(appStore.getState().hash).toBe("b");
    expect(langStore.getState().lang).toBe("en");
    langStore.setState({ lang: "vi" });
    onSnapshot(snap("en", [{ hash: "b", state: "ready", here: true }]));
    expect(langStore.getState().lang).toBe("vi");
  });

  it("keeps a language just chosen when a stale snapshot still has the old one", () => {
    onSnapshot(snap("vi", []));
    langStore.setState({ lang: "en" });
    onSnapshot(snap("vi", []));
    expect(langStore.getState().lang).toBe("en");
    onSnapshot(snap("en", []));
    onSnapshot(snap("de", []));
    expect(langStore.getState().lang).toBe("vi");
  });

  it("loads the song when its analysis becomes ready, refreshes when press counts change", () => {
    appStore.setState({ hash: "a" });
    onSnapshot(snap("vi", [{ hash: "a", state: "analyzing", n: [1] }]));
    expect(api.song).not.toHaveBeenCalled();
    onSnapshot(snap("vi", [{ hash: "a", state: "ready", n: [1] }]));
    expect(api.song).toHaveBeenCalledTimes(1);
    onSnapshot(snap("vi", [{ hash: "a", state: "ready", n: [1] }]));
    expect(api.doc).not.toHaveBeenCalled();
    onSnapshot(snap("vi", [{ hash: "a", state: "ready", n: [2] }]));
    expect(api.doc).toHaveBeenCalledTimes(1);
  });
  it("reads a chosen song once while that read is under way, and again once it is answered empty", async () => {
    let answer: (v: unknown) => void = () => {};
    api.song.mockImplementation(() => new Promise((r) => (answer = r)));
    const { selectSong } = await import("./doc");
    appStore.setState({ s: snap("vi", [{ hash: "a", state: "ready" }]) });
    void selectSong("a");
    onSnapshot(snap("vi", [{ hash: "a", state: "ready" }], "a"));
    onSnapshot(snap("vi", [{ hash: "a", state: "ready" }], "a"));
    expect(api.song).toHaveBeenCalledTimes(1);
    answer(null);
    await vi.waitFor(() => expect(appStore.getState().song).toBe(null));
    await new Promise((r) => setTimeout(r, 0));
    onSnapshot(snap("vi", [{ hash: "a", state: "ready" }], "a"));
    expect(api.song).toHaveBeenCalledTimes(2);
  });
});

describe("song status", () => {
  it("follows a song whose audio file was replaced to its new content, and says so", () => {
    appStore.setState({ s: snap("vi", [{ hash: "a", state: "ready" }]), hash: "a" });
    onSongStatus({ hash: "a", state: "error", progress: 0, error: "the audio file changed", replacedBy: "b" });
    expect(appStore.getState().hash).toBe("b");
    expect(api.song).toHaveBeenCalledWith("b");
    expect(appStore.getState().songMsg).toMatchObject({ text: "songs.audioChanged", values: { name: "a" } });
    // Another song's replacement is said, and the page stays where it is.
    onSongStatus({ hash: "c", state: "error", progress: 0, replacedBy: "d", name: "Gamma" });
    expect(appStore.getState().hash).toBe("b");
    expect(appStore.getState().songMsg?.values).toEqual({ name: "Gamma" });
  });

  // The list holds "b" as "Beta" and "a" as "a"; the song in view is "x", read from /m/x.wav.
  it.each([
    ["the engine's name", { hash: "a", name: "Alpha" }, "songs.audioChanged", { name: "Alpha" }],
    ["the list's name", { hash: "a" }, "songs.audioChanged", { name: "a" }],
    ["the name its new song carries on", { hash: "gone" }, "songs.audioChanged", { name: "Beta" }],
    ["the file's name", { hash: "x", replacedBy: "n" }, "songs.audioChanged", { name: "x.wav" }],
    ["pads carried", { hash: "a", name: "Alpha", padsCarried: true }, "songs.audioChanged", { name: "Alpha" }],
    [
      "a known song",
      { hash: "a", name: "Alpha", padsCarried: false },
      "songs.audioKnown",
      { name: "Alpha", other: "Beta" },
    ],
    [
      "a known song not listed yet",
      { hash: "x", name: "X", padsCarried: false, replacedBy: "n" },
      "songs.audioKnown",
      { name: "X", other: "Nu" },
    ],
    [
      "a known song of no name",
      { hash: "a", name: "Alpha", padsCarried: false, replacedBy: "m" },
      "songs.audioKnownUnnamed",
      { name: "Alpha" },
    ],
  ])("names a replaced song by %s", async (_, ev, text, values) => {
    // The engine names the song "n" that the list does not hold yet; it knows no song "m".
    api.doc.mockImplementation(async (hash: string) => (hash === "n" ? { doc: { hash, name: "Nu" } } : null));
    const s = snap("vi", [
      { hash: "a", state: "ready" },
      { hash: "b", state: "ready" },
    ]);
    s.songs[1].name = "Beta";
    appStore.setState({
      s,
      hash: "x",
      song: { doc: { hash: "x", name: "", path: "/m/x.wav", pads: [] }, analysis: null, presses: [], status: {} },
    } as never);
    onSongStatus({ state: "error", progress: 0, replacedBy: "b", ...ev });
    await vi.waitFor(() => expect(appStore.getState().songMsg).toMatchObject({ text, values }));
  });
});

describe("a song ready again", () => {
  // The shown analysis was found with the tempo set to `foundWith`; the page's document has none now.
  it.each([
    ["found with a tempo cleared since", 128.5, true],
    ["found with the document's settings", null, false],
  ])("is read once the engine's state had its chance, when the shown analysis was %s", async (_, foundWith, reads) => {
    vi.useFakeTimers();
    try {
      const doc = { hash: "t", name: "a", pads: [], beatsPerBar: 4, bpm: null };
      appStore.setState({
        hash: "t",
        song: { doc, analysis: { bpm: 120.0116 } as never, presses: [], status: { state: "analyzing", progress: 0.5 } },
        analysedTempo: { hash: "t", bpm: foundWith, beatsPerBar: 4 },
      } as never);
      onSongStatus({ hash: "t", state: "ready", progress: 1 });
      await vi.advanceTimersByTimeAsync(900);
      expect(api.song).not.toHaveBeenCalled(); // the engine's next state asks it, when it saw the change
      await vi.advanceTimersByTimeAsync(200);
      expect(api.song.mock.calls).toEqual(reads ? [["t"]] : []);
    } finally {
      vi.useRealTimers();
    }
  });
});
