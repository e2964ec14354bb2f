// A 30-minute song (about 5 MB of analysis as one answer) reaches the page
// without holding its main thread: chosen while Listen plays another song,
// and read again once its stems are merged into its analysis while Listen
// plays it. The page takes it in as messages of a few hundred KB, no task of
// its own CPU time is long (the bound is loose; the whole answer as one
// message held the page for 1.6-2.6 s on a 60-minute song), and the store
// holds exactly the analysis the program answers whole. An edit's presses,
// read again after its save, come in pieces as well.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, call, longMp3, needCommands, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { collectGarbage, describeTasks, longTasks, watchLongTasks } from "./tasks.mjs";
import { sleep } from "./workspace.mjs";

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const LONG_MS = 900000;
const MINUTES = 30;
const LONGEST_TASK_MS = 250;
// The largest text message the page may take in while it reads the song.
const MESSAGE_BYTES_MAX = 1 << 20;
// The largest while an edit's presses are read again: a piece is 100-150 KB.
const EDIT_MESSAGE_BYTES_MAX = 256 << 10;

const shown = (page, hash, vocals) =>
  until(page, ([h, v]) => {
    const a = window.__TAVRIK_STORE__.getState();
    return a.hash === h && a.song?.status?.state === "ready" && !!a.song.analysis && (a.song.analysis.vocals === true) === v;
  }, [hash, vocals], LONG_MS);

const listenOn = async (page) => {
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
};

// The program's whole answer over HTTP, beside the store's song.
async function sameAsWhole(program, page, hash) {
  const r = await fetch(`${program.base}/invoke/get_song?t=${program.token}`, { method: "POST", body: JSON.stringify({ hash }) });
  const whole = await r.json();
  const store = await page.evaluate(() => JSON.stringify(window.__TAVRIK_STORE__.getState().song.analysis));
  assert.ok(JSON.stringify(whole.analysis).length > 4e6, "a long analysis");
  assert.equal(store, JSON.stringify(whole.analysis), "the store holds the whole answer's analysis");
}

const canvasSize = (page) => page.evaluate(() => { const c = document.querySelector('[data-testid="wave"]'); return c ? `${c.width}×${c.height}` : "none"; });

// The pixels of the timeline canvas's last row and last column that nothing
// was drawn on (the static layer shades the whole canvas). The long song's
// header wraps where the short song's does not, so its first view takes a
// canvas of a new size and draws a frame later.
const undrawnEdge = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('[data-testid="wave"]');
    const g = c.getContext("2d");
    const blank = (d) => d.filter((_, i) => i % 4 === 3 && d[i] === 0).length;
    return { rows: blank(g.getImageData(0, c.height - 1, c.width, 1).data), columns: blank(g.getImageData(c.width - 1, 0, 1, c.height).data) };
  });

await run("page song long test", async () => {
  const withStems = existsSync(model);
  if (!withStems) console.log("the test separation model is not built: the merge with stems is left out");
  const program = await startProgram({ env: withStems ? { TAVRIK_MODEL: model } : {} });
  const { page } = await openApp(program);
  await needCommands(page, ["get_song_part"]);
  let messageMax = 0;
  page.on("websocket", (ws) => ws.on("framereceived", ({ payload }) => {
    if (typeof payload === "string") messageMax = Math.max(messageMax, payload.length);
  }));
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const dir = tempDir();
  const [{ hash }, { hash: other }] = (await call(page, "open_files", {
    paths: [longMp3(dir, "mix", MINUTES), writeWav(path.join(dir, "short.wav"), 60)],
  })).ok;
  await until(page, (h) => window.__TAVRIK_STORE__.getState().s?.songs?.find((x) => x.hash === h)?.status?.state === "ready", hash, LONG_MS);

  // Chosen while Listen plays the short song.
  await page.locator(`[data-testid="song"][data-hash="${other}"]`).click();
  await shown(page, other, false);
  await listenOn(page);
  await collectGarbage(page);
  await sleep(2000);
  messageMax = 0;
  const sizeBefore = await canvasSize(page);
  await watchLongTasks(page);
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await shown(page, hash, false);
  await page.getByTestId("wave").waitFor();
  await sleep(2000);
  let long = await longTasks(page);
  console.log(`chosen: long tasks of ${describeTasks(long)} ms, largest message ${messageMax} bytes, canvas ${sizeBefore} → ${await canvasSize(page)}`);
  assert.deepEqual(await undrawnEdge(page), { rows: 0, columns: 0 }, "the long song's view is drawn over the whole canvas");
  assert.ok(Math.max(0, ...long.map((t) => t.ownMs)) < LONGEST_TASK_MS, `chosen, long tasks of ${describeTasks(long)} ms`);
  assert.ok(messageMax <= MESSAGE_BYTES_MAX, `chosen, a message of ${messageMax} bytes`);
  await sameAsWhole(program, page, hash);
  await shot(page, "long-song-chosen");

  // An edit: the song's presses are read again after its save, and its pads and presses once the
  // state tells the new press counts, in pieces too.
  const pressesBytes = await page.evaluate(() => JSON.stringify(window.__TAVRIK_STORE__.getState().song.presses).length);
  assert.ok(pressesBytes > EDIT_MESSAGE_BYTES_MAX, `${pressesBytes} bytes of presses`);
  messageMax = 0;
  const manual = () => page.evaluate(() => window.__TAVRIK_STORE__.getState().song.presses[0].filter((x) => x.manual).length);
  const before = await manual();
  await page.keyboard.press("1");
  const box = await page.getByTestId("wave").boundingBox();
  await page.mouse.click(box.x + box.width * 0.6, box.y + 40);
  await page.keyboard.press("Enter");
  await until(page, (n) => window.__TAVRIK_STORE__.getState().song.presses[0].filter((x) => x.manual).length > n, before, LONG_MS);
  await sleep(3000); // the state's new press counts read the song's pads and presses again
  console.log(`edited: largest message ${messageMax} bytes, ${pressesBytes} bytes of presses`);
  assert.ok(messageMax <= EDIT_MESSAGE_BYTES_MAX, `edited, a message of ${messageMax} bytes`);
  const r = await fetch(`${program.base}/invoke/get_presses?t=${program.token}`, { method: "POST", body: JSON.stringify({ hash }) });
  assert.equal(await page.evaluate(() => JSON.stringify(window.__TAVRIK_STORE__.getState().song.presses)), JSON.stringify(await r.json()));
  if (!withStems) return;

  // Its stems merged into its analysis while Listen plays it: the merge follows the split's end.
  await listenOn(page);
  await call(page, "stems_make", { hash });
  await until(page, (h) => window.__TAVRIK_STORE__.getState().stems[h]?.state === "ready", hash, LONG_MS);
  messageMax = 0;
  await watchLongTasks(page);
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.analysis.vocals === true), false, "merged before the trace began");
  await shown(page, hash, true);
  await sleep(2000);
  long = await longTasks(page);
  console.log(`merged: long tasks of ${describeTasks(long)} ms, largest message ${messageMax} bytes`);
  assert.ok(Math.max(0, ...long.map((t) => t.ownMs)) < LONGEST_TASK_MS, `merged, long tasks of ${describeTasks(long)} ms`);
  assert.ok(messageMax <= MESSAGE_BYTES_MAX, `merged, a message of ${messageMax} bytes`);
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing), true, "Listen plays on");
  await sameAsWhole(program, page, hash);
});
