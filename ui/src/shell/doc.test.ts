import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SongDoc } from "../types";

const api = vi.hoisted(() => ({
  song: vi.fn(),
  doc: vi.fn(),
  presses: vi.fn(),
  saveSong: vi.fn(),
  setSettings: vi.fn(),
  stemsStatus: vi.fn(),
  stemsMake: vi.fn(),
  importPads: vi.fn(),
}));
// Only `api` is faked; the rest of the module, `quiet` among it, is the real one.
vi.mock("../api", async (real) => ({ ...(await real<typeof import("../api")>()), api }));

const { appStore, initialState } = await import("../store");
const doc = await import("./doc");

const D = (name: string, extra: Partial<SongDoc> = {}): SongDoc => ({
  hash: "h1",
  name,
  duration: 10,
  bpm: null,
  beatsPerBar: 4,
  downbeatShift: 0,
  pads: [],
  path: "",
  file: "",
  fileSig: "",
  ...extra,
});
const loaded = (d: SongDoc) =>
  appStore.setState({
    hash: d.hash,
    song: { doc: d, analysis: null, presses: [[]], status: { state: "ready", progress: 1, error: "" } },
  });
const rename = (name: string) => (d: SongDoc) => ({ ...d, name });
const current = () => appStore.getState().song!.doc.name;

beforeEach(() => {
  vi.useFakeTimers();
  appStore.setState(initialState(), true);
  doc.resetDocState();
  for (const f of Object.values(api)) f.mockReset();
  api.presses.mockResolvedValue([[{ t: 1, s: 1, manual: true, ti: 0 }]]);
  api.stemsStatus.mockResolvedValue({ state: "none", progress: 0, error: "" });
  api.setSettings.mockResolvedValue(null);
});
afterEach(() => vi.useRealTimers());

describe("autosave", () => {
  it("saves typing once, 180 ms after the last key", async () => {
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    loaded(D("a"));
    doc.updateDoc(rename("ab"));
    await vi.advanceTimersByTimeAsync(100);
    doc.updateDoc(rename("abc"));
    await vi.advanceTimersByTimeAsync(179);
    expect(api.saveSong).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.saveSong.mock.calls.map((c) => c[0].name)).toEqual(["abc"]);
    expect(appStore.getState().histN).toEqual([1, 0]);
    expect(appStore.getState().song!.presses).toEqual([[{ t: 1, s: 1, manual: true, ti: 0 }]]);
  });

  it("saves once more after a save that an edit overtook, keeping the newer document", async () => {
    let finish: (v: unknown) => void = () => {};
    api.saveSong.mockImplementationOnce(() => new Promise((r) => (finish = r)));
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    doc.updateDoc(rename("c"), true);
    await vi.advanceTimersByTimeAsync(0);
    finish({ ok: true, doc: D("b") });
    await vi.advanceTimersByTimeAsync(0);
    expect(api.saveSong.mock.calls.map((c) => c[0].name)).toEqual(["b", "c"]);
    expect(current()).toBe("c");
  });

  it("keeps an edited document that failed to save, and flushSave waits for the save", async () => {
    api.saveSong.mockRejectedValue("disk full");
    loaded(D("a"));
    doc.updateDoc(rename("b"));
    const flushed = doc.flushSave();
    await vi.advanceTimersByTimeAsync(0);
    await flushed;
    expect(api.saveSong).toHaveBeenCalledTimes(1);
    expect(current()).toBe("b");
  });

  it("takes the engine's presses but not its document while an edit waits", async () => {
    api.doc.mockResolvedValue({ doc: D("engine"), presses: [[{ t: 2, s: 1, manual: false, ti: 0 }]] });
    loaded(D("a"));
    doc.updateDoc(rename("mine"));
    await doc.refreshDoc();
    expect(current()).toBe("mine");
    expect(appStore.getState().song!.presses[0][0].t).toBe(2);
  });
});

describe("a save the engine did not store", () => {
  const names = () => api.saveSong.mock.calls.map((c) => c[0].name);
  const note = () => appStore.getState().unsaved.h1;

  it("is said, tried again after a growing pause, and the note goes once it is stored", async () => {
    api.saveSong.mockResolvedValue({ ok: false, error: "Read-only file system" });
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect([names(), note()]).toEqual([["b"], "Read-only file system"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(names()).toEqual(["b"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(names()).toEqual(["b", "b"]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(names()).toEqual(["b", "b"]);
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d, overflowKeyTargets: 3 }));
    await vi.advanceTimersByTimeAsync(1);
    expect([names(), note(), appStore.getState().sharedKeyN]).toEqual([["b", "b", "b"], undefined, { h1: 3 }]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(names()).toEqual(["b", "b", "b"]);
  });

  it("is sent again at the next edit, which carries it", async () => {
    api.saveSong.mockResolvedValueOnce({ ok: false, error: "No space left on device" });
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(note()).toBe("No space left on device");
    doc.updateDoc(rename("c"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect([names(), note()]).toEqual([["b", "c"], undefined]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(names()).toEqual(["b", "c"]);
  });

  it("is sent again at once after a reconnect, and wins over the engine's older document", async () => {
    api.saveSong.mockRejectedValue("connection to Tavrik closed");
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(note()).toBe("connection to Tavrik closed");
    api.song.mockResolvedValue({ doc: D("a"), analysis: null, presses: [], status: {} });
    await doc.loadSong("h1");
    expect(current()).toBe("b");
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    doc.resendUnsaved();
    await vi.advanceTimersByTimeAsync(0);
    expect([names(), note()]).toEqual([["b", "b"], undefined]);
  });

  it("keeps being sent while another song is open", async () => {
    api.saveSong.mockResolvedValueOnce({ ok: false, error: "Read-only file system" });
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    loaded(D("other", { hash: "h2" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.saveSong.mock.calls.map((c) => [c[0].hash, c[0].name])).toEqual([
      ["h1", "b"],
      ["h1", "b"],
    ]);
    expect(appStore.getState().unsaved).toEqual({});
  });

  it("is dropped when the engine no longer has the song", async () => {
    api.saveSong.mockResolvedValue({ ok: false, error: "no such song" });
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(60000);
    expect([names(), note()]).toEqual([["b"], undefined]);
  });
});

describe("a song that moved to its audio file's new content", () => {
  const sent = () => api.saveSong.mock.calls.map((c) => [c[0].hash, c[0].name]);
  // The engine moved h1 to h2 with its pads: a save under h1 is refused with where it went.
  const moved = async (d: SongDoc) =>
    d.hash === "h1" ? { ok: false, error: "the audio file changed", replacedBy: "h2" } : { ok: true, doc: d };

  // How far the page had gone with the move when the refused save came back.
  const engineDoc = { doc: D("a", { hash: "h2" }), analysis: null, presses: [], status: {} };
  it.each<[string, () => (() => void) | void]>([
    ["the old song is in view", () => {}],
    ["the new song is in view", () => loaded(D("a", { hash: "h2" }))],
    [
      "the new song is loading",
      () => {
        // Its load asked the engine before the edit was stored there, and is answered last.
        let answer: (v: unknown) => void = () => {};
        api.song.mockImplementationOnce(() => new Promise((r) => (answer = r)));
        appStore.setState({ hash: "h2", song: null });
        void doc.loadSong("h2");
        return () => answer(engineDoc);
      },
    ],
  ])("takes the edit along, stored and shown there, when %s", async (_, setup) => {
    api.saveSong.mockImplementation(moved);
    api.song.mockResolvedValue(engineDoc);
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    const late = setup();
    await vi.advanceTimersByTimeAsync(0);
    late?.();
    await vi.advanceTimersByTimeAsync(0);
    const st = appStore.getState();
    expect([sent(), st.hash, st.song?.doc.hash, st.song?.doc.name, st.unsaved]).toEqual([
      [
        ["h1", "b"],
        ["h2", "b"],
      ],
      "h2",
      "h2",
      "b",
      {},
    ]);
    await vi.advanceTimersByTimeAsync(60000);
    expect(sent().length).toBe(2);
  });

  it("leaves an edit already made on the new song as it is", async () => {
    api.saveSong.mockImplementationOnce(moved);
    let finish: (v: unknown) => void = () => {};
    api.saveSong.mockImplementationOnce(() => new Promise((r) => (finish = r)));
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    loaded(D("a"));
    doc.updateDoc(rename("old"), true);
    loaded(D("a", { hash: "h2" }));
    doc.updateDoc(rename("new"), true);
    await vi.advanceTimersByTimeAsync(0);
    finish({ ok: true, doc: D("new", { hash: "h2" }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(
      sent()
        .filter(([h]) => h === "h2")
        .map(([, n]) => n),
    ).not.toContain("old");
    expect(current()).toBe("new");
  });

  it("takes along an edit made while the refused one was on the way", async () => {
    let refuse: (v: unknown) => void = () => {};
    api.saveSong.mockImplementationOnce(() => new Promise((r) => (refuse = r)));
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    api.song.mockResolvedValue(engineDoc);
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    doc.updateDoc(rename("c"));
    refuse(await moved(D("b")));
    await vi.advanceTimersByTimeAsync(1000);
    const st = appStore.getState();
    expect([st.hash, current(), sent(), st.unsaved]).toEqual([
      "h2",
      "c",
      [
        ["h1", "b"],
        ["h2", "c"],
      ],
      {},
    ]);
  });

  it.each([
    ["went along, so does the edit", true, "b", [["h2", "b"]]],
    ["stayed, so does the edit", false, "a", [["h1", "b"]]],
  ])("heard of while an edit waits to be sent: when its pads %s", async (_, carried, shown, stored) => {
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    api.song.mockResolvedValue(engineDoc);
    // Length, tempo and beat of the old audio, which the new song does not take.
    loaded(D("a", { bpm: 128, beatsPerBar: 3, downbeatShift: 2 }));
    doc.updateDoc(rename("b"));
    doc.followMove("h1", "h2", carried);
    await vi.advanceTimersByTimeAsync(1000);
    const st = appStore.getState();
    expect([st.hash, st.song?.doc.hash, current(), sent(), st.unsaved]).toEqual(["h2", "h2", shown, stored, {}]);
    if (carried)
      expect(api.saveSong.mock.calls[0][0]).toMatchObject({ duration: 0, bpm: null, beatsPerBar: 4, downbeatShift: 0 });
  });

  it("keeps its pads in view while the new song is read, so an edit made meanwhile lands there", async () => {
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    let answer: (v: unknown) => void = () => {};
    api.song.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    loaded(D("a"));
    doc.followMove("h1", "h2", true);
    const shown = appStore.getState().song;
    expect([shown?.doc.hash, shown?.doc.name, shown?.analysis]).toEqual(["h2", "a", null]);
    doc.updateDoc(rename("typed"));
    answer(engineDoc);
    await vi.advanceTimersByTimeAsync(1000);
    const st = appStore.getState();
    expect([st.hash, current(), sent(), st.unsaved]).toEqual(["h2", "typed", [["h2", "typed"]], {}]);
  });

  it("takes a later edit of the old song over the copy taken along before, while that copy waits", async () => {
    // The new song cannot store for now; the old song's saves are refused with where it went.
    let full = true;
    api.saveSong.mockImplementation(async (d: SongDoc) =>
      d.hash === "h1"
        ? { ok: false, error: "the audio file changed", replacedBy: "h2" }
        : full
          ? { ok: false, error: "disk full" }
          : { ok: true, doc: d },
    );
    api.song.mockResolvedValue(engineDoc);
    loaded(D("a"));
    doc.updateDoc(rename("b"));
    doc.followMove("h1", "h2", true);
    await vi.advanceTimersByTimeAsync(0);
    // An edit of the old song that was made before the page went over reaches the store after the copy.
    loaded(D("b"));
    doc.updateDoc(rename("c"), true);
    await vi.advanceTimersByTimeAsync(0);
    full = false;
    await vi.advanceTimersByTimeAsync(60000);
    const stored = api.saveSong.mock.calls.map((c) => c[0]).filter((d) => d.hash === "h2");
    expect([stored.at(-1)?.name, appStore.getState().unsaved]).toEqual(["c", {}]);
  });

  it("takes an imported pads file there", async () => {
    api.importPads.mockImplementation(async (hash: string) =>
      hash === "h1" ? { ok: false, error: "the audio file changed", replacedBy: "h2" } : { ok: true },
    );
    api.song.mockResolvedValue(null);
    loaded(D("a"));
    expect(await doc.importPadsInto("h1", "/x.tavrik")).toEqual({ answer: { ok: true }, hash: "h2" });
    expect(api.importPads.mock.calls).toEqual([
      ["h1", "/x.tavrik"],
      ["h2", "/x.tavrik"],
    ]);
    expect(appStore.getState().hash).toBe("h2");
  });
});

describe("undo through the store", () => {
  it("restores, saves at once and keeps the pads file", async () => {
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    doc.updateDoc((d) => ({ ...d, file: "/x.tavrik", fileSig: "2:00000000" }), true, "meta");
    await vi.advanceTimersByTimeAsync(0);
    appStore.setState({ sel: [{ pi: 0, t: 1 }] });
    expect(doc.undo()).toBe(true);
    expect([current(), appStore.getState().song!.doc.file, appStore.getState().sel]).toEqual(["a", "/x.tavrik", []]);
    expect(appStore.getState().histN).toEqual([0, 1]);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.saveSong.mock.calls.at(-1)![0].name).toBe("a");
    expect(doc.undo()).toBe(false);
    expect(doc.redo()).toBe(true);
    expect(current()).toBe("b");
  });
});

describe("undo buttons of the song in view", () => {
  it("show the history on its own song only, also after switching back", async () => {
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    api.song.mockImplementation(async (hash: string) => ({
      doc: D(hash, { hash }),
      analysis: null,
      presses: [],
      status: {},
    }));
    api.setSettings.mockResolvedValue(null);
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    expect(appStore.getState().histN).toEqual([1, 0]);
    doc.selectSong("h2");
    expect(appStore.getState().histN).toEqual([0, 0]);
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.undo()).toBe(false);
    doc.selectSong("h1");
    expect(appStore.getState().histN).toEqual([1, 0]);
  });

  it.each([
    ["its pads went along: with its steps", true, [1, 0]],
    ["the new content kept its own pads: without them", false, [0, 0]],
  ])("follow a song moved to its new content when %s", async (_n, carried, want) => {
    api.saveSong.mockImplementation(async (d: SongDoc) => ({ ok: true, doc: d }));
    api.song.mockImplementation(async (hash: string) => ({
      doc: D("b", { hash }),
      analysis: null,
      presses: [],
      status: {},
    }));
    api.setSettings.mockResolvedValue(null);
    loaded(D("a"));
    doc.updateDoc(rename("b"), true);
    await vi.advanceTimersByTimeAsync(0);
    doc.followMove("h1", "h9", carried);
    await vi.advanceTimersByTimeAsync(0);
    expect([appStore.getState().song!.doc.hash, appStore.getState().histN]).toEqual(["h9", want]);
    expect(doc.undo()).toBe(carried);
    if (!carried) return;
    expect([current(), appStore.getState().histN]).toEqual(["a", [0, 1]]);
    await vi.advanceTimersByTimeAsync(0);
    expect(api.saveSong.mock.calls.at(-1)![0]).toMatchObject({ hash: "h9", name: "a" });
  });
});

describe("selection", () => {
  it("drops a song answer that arrives after another song was selected", async () => {
    let answer: (v: unknown) => void = () => {};
    api.song.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    api.song.mockResolvedValue({ doc: D("two", { hash: "h2" }), analysis: { duration: 100 }, presses: [], status: {} });
    api.setSettings.mockResolvedValue(null);
    doc.selectSong("h1");
    doc.selectSong("h2");
    await vi.advanceTimersByTimeAsync(0);
    answer({ doc: D("one"), analysis: null, presses: [], status: {} });
    await vi.advanceTimersByTimeAsync(0);
    const st = appStore.getState();
    expect([st.hash, st.song?.doc.name, st.view.span]).toEqual(["h2", "two", 30]);
    expect(api.setSettings.mock.calls).toEqual([[{ lastSong: "h1" }], [{ lastSong: "h2" }]]);
  });
});
