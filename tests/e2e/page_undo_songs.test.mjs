// ↶ and ↷ show what they would do on the song in view: a press added on one
// song leaves them off on another and on again back on it; and when the song's
// audio file is replaced, the page goes with the new content and its history,
// whose undo reaches the new song's stored document; a content the program
// knew with pads of its own takes no history along.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { state } from "./workspace.mjs";

const buttons = (page) =>
  page.evaluate(() => ["undo", "redo"].map((id) => !document.querySelector(`[data-testid="${id}"]`).disabled));
const added = async (page) => (await state(page)).doc.pads[0].rule.added ?? [];

async function choose(page, hash) {
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, 90000);
  await page.getByTestId("wave").waitFor();
}

await run("page undo songs test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const dir = tempDir();
  const wavs = [writeWav(path.join(dir, "một.wav"), 30, 120), writeWav(path.join(dir, "hai.wav"), 24, 100)];
  const [one, two] = (await call(page, "open_files", { paths: wavs })).ok.map((o) => o.hash);
  await until(page, () => window.__TAVRIK_STORE__.getState().s?.songs?.every((x) => x.status?.state === "ready"), null, 90000);

  // A press added on the first song: ↶ on.
  await choose(page, one);
  const box = await page.getByTestId("wave").boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 40);
  await page.keyboard.press("b");
  assert.equal((await added(page)).length, 1);
  assert.deepEqual(await buttons(page), [true, false]);

  // On the other song there is nothing to undo: both off, and Ctrl+Z changes nothing.
  await choose(page, two);
  assert.deepEqual(await buttons(page), [false, false]);
  const before = (await state(page)).doc;
  await page.keyboard.press("Control+z");
  assert.deepEqual((await state(page)).doc, before);
  await shot(page, "other-song");

  // Back on the first song its history is there again.
  await choose(page, one);
  assert.deepEqual(await buttons(page), [true, false]);
  await page.getByTestId("undo").click();
  assert.deepEqual([await added(page), await buttons(page)], [[], [false, true]]);
  await page.getByTestId("redo").click();
  assert.deepEqual([(await added(page)).length, await buttons(page)], [1, [true, false]]);

  // The first song's audio file replaced: the page follows it to its new content with the history.
  writeWav(wavs[0], 20, 110);
  const moved = await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash !== h && s.song?.doc?.hash === s.hash && s.hash; }, one, 90000);
  assert.notEqual(moved, two);
  await until(page, () => !document.querySelector('[data-testid="undo"]').disabled);
  assert.deepEqual(await buttons(page), [true, false]);
  await shot(page, "moved");
  await page.getByTestId("undo").click();
  assert.deepEqual([(await state(page)).doc.hash, await added(page), await buttons(page)], [moved, [], [false, true]]);
  // The undone document is the new song's, stored as such.
  await until(page, (h) => window.tavrikBridge.invoke("get_doc", { hash: h }).then((d) => (d.doc.pads[0].rule.added ?? []).length === 0), moved, 90000);
  await page.getByTestId("redo").click();
  await until(page, (h) => window.tavrikBridge.invoke("get_doc", { hash: h }).then((d) => d.doc.pads[0].rule.added?.length === 1), moved, 90000);
  assert.deepEqual(await buttons(page), [true, false]);

  // The file then holds the audio of the second song, removed meanwhile: the page shows that song
  // with its own pads, on which the first song's history undoes nothing.
  assert.equal((await call(page, "remove_song", { hash: two })).ok.ok, true);
  copyFileSync(wavs[1], wavs[0]);
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.doc?.hash === h; }, two, 90000);
  assert.deepEqual([await added(page), await buttons(page)], [[], [false, false]]);
  await shot(page, "known-content");
});
