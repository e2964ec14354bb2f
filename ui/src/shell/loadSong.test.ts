import { beforeEach, expect, it, vi } from "vitest";
import type { Song, SongDoc } from "../types";

const api = vi.hoisted(() => ({
  song: vi.fn(),
  stemsStatus: vi.fn(),
  stemsMake: vi.fn(),
  saveSong: vi.fn(),
  presses: vi.fn(),
}));
// Only `api` is faked; the rest of the module, `quiet` among it, is the real one.
vi.mock("../api", async (real) => ({ ...(await real<typeof import("../api")>()), api }));

const { appStore, initialState } = await import("../store");
const { loadSong, resetDocState, saveDocNow, updateDoc } = await import("./doc");

const answer = (file: string): Song => ({
  doc: { hash: "h1", name: "s", pads: [], file } as unknown as SongDoc,
  analysis: null,
  presses: [],
  status: { state: "ready", progress: 1, error: "" },
});

beforeEach(() => {
  appStore.setState(initialState(), true);
  resetDocState();
  for (const f of Object.values(api)) f.mockReset();
  api.stemsStatus.mockResolvedValue(null);
});

it("a load answered after the song changed keeps the page's document", async () => {
  appStore.setState({ hash: "h1", song: null });
  let late!: (s: Song) => void;
  api.song.mockReturnValueOnce(Promise.resolve(answer(""))).mockReturnValueOnce(new Promise((r) => (late = r)));
  await loadSong("h1");
  const second = loadSong("h1"); // asked while the first answer is in place
  const st = appStore.getState().song!;
  appStore.setState({ song: { ...st, doc: { ...st.doc, file: "/x.tavrik" } } }); // an edit meanwhile
  late(answer(""));
  await second;
  expect(appStore.getState().song!.doc.file).toBe("/x.tavrik");
});

it("a load of a song not yet shown takes the answer", async () => {
  appStore.setState({ hash: "h1", song: null });
  api.song.mockResolvedValue(answer("/a.tavrik"));
  await loadSong("h1");
  expect(appStore.getState().song!.doc.file).toBe("/a.tavrik");
});

it("a load asked before an edit was stored and answered after it keeps the stored edit", async () => {
  // The song is shown again (it moved to its file's new content); the engine's read of it
  // predates the store of the newest edit, which is answered first.
  appStore.setState({ hash: "h1", song: { ...answer(""), doc: { ...answer("").doc, name: "Kick 12" } } });
  updateDoc((d) => ({ ...d, name: "Kick 13" }), true);
  appStore.setState({ song: null });
  let late!: (s: Song) => void;
  api.song.mockReturnValueOnce(new Promise((r) => (late = r)));
  const load = loadSong("h1");
  api.saveSong.mockImplementation(async (doc: SongDoc) => ({ ok: true, doc }));
  api.presses.mockResolvedValue(null);
  await saveDocNow();
  expect(api.saveSong).toHaveBeenCalledTimes(1);
  late({ ...answer(""), doc: { ...answer("").doc, name: "Kick 12" } });
  await load;
  expect(appStore.getState().song!.doc.name).toBe("Kick 13");
});

it("of two loads, the one asked last wins in either order of answers", async () => {
  // A load asked as the song was selected, and one asked after pads were imported into it.
  for (const order of [
    [0, 1],
    [1, 0],
  ]) {
    appStore.setState({ hash: "h1", song: null });
    const answers: ((s: Song) => void)[] = [];
    api.song.mockImplementation(() => new Promise((r) => answers.push(r)));
    const loads = [loadSong("h1"), loadSong("h1")];
    const files = ["", "/imported.tavrik"];
    for (const i of order) {
      answers[i](answer(files[i]));
      await loads[i];
    }
    expect(appStore.getState().song!.doc.file, `answered ${order}`).toBe("/imported.tavrik");
  }
});
