// A save that the song's file refused shows on every page, not only on the
// one that made the edit: a second page, and the first once reloaded, say
// "not saved" in the song's header from the engine's state until the engine
// itself writes the file once the folder takes writes again.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, readFileSync } from "node:fs";
import path from "node:path";
import { SKIP, WAIT_MS, call, finish, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

// Root writes through any mode bits: the program runs without that power, so
// that a folder made read-only refuses it as it refuses a performer.
const ROOTLESS = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all", "--"];
const asRoot = process.getuid() === 0;

const storedName = (dataDir, hash) =>
  JSON.parse(readFileSync(path.join(dataDir, "songs", hash + ".json"), "utf8")).pads[0].name;

await run("page not saved test", async () => {
  if (asRoot && spawnSync(ROOTLESS[0], [...ROOTLESS.slice(1), "true"]).status !== 0) {
    console.log("skipped: setpriv cannot drop the file-access override here");
    await finish(SKIP);
  }
  const program = await startProgram({ launcher: asRoot ? ROOTLESS : [] });
  const { context, page } = await openApp(program);
  const { hash } = await openSong(page, { seconds: 20 });
  const other = await context.newPage();
  await other.goto(program.url);
  await until(other, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.doc; }, hash);
  assert.equal(await other.getByTestId("song-not-saved").count(), 0);

  // The songs folder refuses writes; the edit is saved through the bridge as
  // the first page's pad editor saves it.
  const songs = path.join(program.dataDir, "songs");
  chmodSync(songs, 0o555);
  const doc = (await call(page, "get_doc", { hash })).ok.doc;
  doc.pads[0].name = "Refused";
  assert.equal((await call(page, "save_song", { doc })).ok.ok, false);
  const note = other.getByTestId("song-not-saved");
  await note.waitFor();
  assert.equal(await note.innerText(), "⚠ Chưa lưu: không có quyền truy cập · đang thử lại");
  assert.equal((await call(other, "get_doc", { hash })).ok.doc.pads[0].name, "Refused");
  await shot(other, "other-page-not-saved");
  await page.reload();
  await page.getByTestId("song-not-saved").waitFor();

  // Writable again: the engine writes the file itself and the note goes from both pages.
  chmodSync(songs, 0o755);
  await note.waitFor({ state: "detached", timeout: WAIT_MS });
  await page.getByTestId("song-not-saved").waitFor({ state: "detached", timeout: WAIT_MS });
  assert.equal(storedName(program.dataDir, hash), "Refused");
  await shot(other, "other-page-saved-again");
});
