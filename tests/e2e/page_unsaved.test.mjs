// Edits that the program did not store: a refused write (a read-only songs
// folder) is said beside Save and tried again until it goes through; an edit
// made while the program was gone is sent once the page reconnects. And a pad
// whose target shares the overflow MIDI key says so.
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

const text = (page, id) => page.getByTestId(id).innerText();
const engineName = async (page, hash) => (await call(page, "get_doc", { hash })).ok.doc.pads[0].name;
const storedName = (dataDir, hash) =>
  JSON.parse(readFileSync(path.join(dataDir, "songs", hash + ".json"), "utf8")).pads[0].name;

// Waits until the song's file holds `name` as its first pad's name.
async function stored(dataDir, hash, name) {
  const end = Date.now() + WAIT_MS;
  while (storedName(dataDir, hash) !== name && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  assert.equal(storedName(dataDir, hash), name);
}

async function rename(page, name, pi = 0) {
  await page.getByTestId("pad-name").fill(name);
  await until(page, ([n, i]) => window.__TAVRIK_STORE__.getState().song.doc.pads[i].name === n, [name, pi]);
}

await run("page unsaved test", async () => {
  if (asRoot && spawnSync(ROOTLESS[0], [...ROOTLESS.slice(1), "true"]).status !== 0) {
    console.log("skipped: setpriv cannot drop the file-access override here");
    await finish(SKIP);
  }
  const launcher = asRoot ? ROOTLESS : [];
  const program = await startProgram({ launcher });
  const { page } = await openApp(program);
  const { hash } = await openSong(page, { seconds: 20 });
  await page.getByTestId("pad-tile").first().click();
  await rename(page, "Kick A");
  await stored(program.dataDir, hash, "Kick A");
  assert.equal(await page.getByTestId("doc-unsaved").count(), 0);

  // A read-only songs folder: the engine keeps the edit in memory, refuses to
  // store it, and the page says so beside Save.
  const songs = path.join(program.dataDir, "songs");
  chmodSync(songs, 0o555);
  await rename(page, "Kick B");
  await page.getByTestId("doc-unsaved").waitFor();
  assert.equal(await text(page, "doc-unsaved"), "⚠ Chưa lưu được: không có quyền truy cập · đang thử lại");
  assert.equal(await engineName(page, hash), "Kick B");
  assert.equal(storedName(program.dataDir, hash), "Kick A");
  await shot(page, "refused");

  // Writable again: a later try stores it and the note goes.
  chmodSync(songs, 0o755);
  await page.getByTestId("doc-unsaved").waitFor({ state: "detached", timeout: 40000 });
  await stored(program.dataDir, hash, "Kick B");
  await shot(page, "stored-again");

  // The program ends; an edit made meanwhile is said unsent, and sent once the
  // program is back at the same address.
  const fixed = { TAVRIK_UI_PORT: String(new URL(program.base).port), TAVRIK_UI_TOKEN: program.token };
  await program.stop();
  await page.getByTestId("connection-lost").waitFor();
  await rename(page, "Kick C");
  await page.getByTestId("doc-unsaved").waitFor();
  assert.equal(
    await text(page, "doc-unsaved"),
    "⚠ Chưa lưu được: mất kết nối với Tavrik · sẽ gửi lại khi kết nối trở lại",
  );
  await shot(page, "lost");
  const again = await startProgram({ dataDir: program.dataDir, env: fixed, launcher });
  await page.getByTestId("connection-lost").waitFor({ state: "detached", timeout: WAIT_MS });
  await page.getByTestId("doc-unsaved").waitFor({ state: "detached", timeout: WAIT_MS });
  assert.equal(await engineName(page, hash), "Kick C");
  await stored(again.dataDir, hash, "Kick C");
  assert.equal(await page.getByTestId("pad-name").inputValue(), "Kick C");
  await shot(page, "sent-after-reconnect");

  // 512 pads of 8 MIDI targets need more keys than there are (2012, 16 of
  // them the default pads'): the last pads share the overflow key, and the pad
  // says so in its editor and on its tile.
  const shared = 4096 - (2012 - 16);
  const doc = (await call(page, "get_doc", { hash })).ok.doc;
  doc.pads = Array.from({ length: 512 }, (_, i) => ({
    ...doc.pads[i % doc.pads.length],
    id: "q" + i,
    name: "Pad " + (i + 1),
    targets: Array.from({ length: 8 }, (_, k) => ({ id: "m" + k, kind: "midi" })),
    swaps: [],
  }));
  const saved = (await call(page, "save_song", { doc })).ok;
  assert.equal(saved.ok, true);
  assert.equal(saved.overflowKeyTargets, shared);
  await until(page, () => window.__TAVRIK_STORE__.getState().song.doc.pads.length === 512);
  await page.getByTestId("pad-tile").last().click();
  await page.getByTestId("pad-sharedkey").waitFor();
  // An edit of the pad brings the engine's count over the library.
  await rename(page, "Pad 512 shared", 511);
  await until(page, () => { const s = window.__TAVRIK_STORE__.getState(); return s.sharedKeyN[s.hash] > 0; });
  assert.equal(await text(page, "pad-sharedkey"), `⚠ Hết phím MIDI: phím này dùng chung cho ${shared} đích`);
  assert.equal(await page.getByTestId("pad-tile").first().getByTestId("pad-sharedkey-mark").count(), 0);
  assert.equal(await page.getByTestId("pad-tile").last().getByTestId("pad-sharedkey-mark").count(), 1);
  await page.getByTestId("pad-sharedkey").scrollIntoViewIfNeeded();
  await shot(page, "shared-key");
});
