// A 6-minute song split into stems (longer than the page keeps whole stems of), heard from 4:00 with its stems alone as
// the pads want: the page asks for no stem while the Listen's own sound is on
// its way, then for stretches of the six stems around the heard position,
// never a whole stem, each stretch beginning where the one before ended, and
// the stems stay heard across a stretch's end. Another song chosen while a
// stretch comes stops the asking at once.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, call, finish, needCommands, openApp, poll, run, shot, SKIP, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { openSong, sleep } from "./workspace.mjs";
import { describeTasks, longTasks, watchLongTasks } from "./tasks.mjs";

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const LONG_MS = 900000;
const SONG_SEC = 360;
const FROM_SEC = 240;
// The largest stretch of a stem the page asks for: 30 s, at the stems' 22,050 Hz.
const STRETCH_BYTES_MAX = 8 + 8 + 2 * 30 * 22050;
// The longest task of the page allowed while it listens, in its own CPU time.
const LONGEST_TASK_MS = 250;

const heardPast = (page, t) =>
  until(page, (x) => (window.__TAVRIK_PREVIEW__.heardAt(x) ?? Infinity) < performance.now(), t, LONG_MS);

await run("page stems long test", async () => {
  if (!existsSync(model)) {
    console.log("skipped: the test separation model is not built");
    await finish(SKIP);
  }
  const program = await startProgram({ env: { TAVRIK_MODEL: model } });
  const { page } = await openApp(program);
  const sent = [];
  let answerMax = 0;
  const answeredAt = new Map(); // raw answers: id → when
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string" && payload.includes('"cmd"')) sent.push({ ...JSON.parse(payload), atMs: Date.now() });
    });
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload === "string") return;
      const id = Number(payload.readBigUInt64LE(0));
      answeredAt.set(id, Date.now());
      if (sent.some((m) => m.id === id && m.cmd === "stem_audio")) answerMax = Math.max(answerMax, payload.length);
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await needCommands(page, ["stems_make", "stems_status"]);
  const { hash } = await openSong(page, { seconds: SONG_SEC });
  const wanted = await page.evaluate(() => window.__TAVRIK_PREVIEW__.heard());
  assert.ok(wanted.length > 0, "the pads that are on want stems");
  await call(page, "stems_make", { hash });
  assert.ok(await poll(async () => (await call(page, "stems_status", { hash })).ok?.state === "ready", LONG_MS), "split");
  await until(page, (h) => window.__TAVRIK_STORE__.getState().stems[h]?.state === "ready", hash, LONG_MS);
  assert.deepEqual(sent.filter((m) => m.cmd === "stem_audio"), [], "no stem is asked for before a Listen");
  // The stems merged into the analysis make the page read the song again: the Listen is watched once that
  // read is in, so that the bound is on the Listen's own work (the read has a test of its own).
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis?.vocals === true, null, LONG_MS);

  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), FROM_SEC);
  await watchLongTasks(page);
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
  await until(page, () => (window.__TAVRIK_STORE__.getState().preview.heard ?? []).length > 0, null, LONG_MS);
  assert.deepEqual(await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.heard), wanted);
  // Neither the whole preview nor the stems held the page for long meanwhile (a loose bound).
  const long = await longTasks(page);
  console.log(`long tasks of ${describeTasks(long)} ms`);
  assert.ok(Math.max(0, ...long.map((t) => t.ownMs)) < LONGEST_TASK_MS, `long tasks of ${describeTasks(long)} ms`);
  assert.equal(await page.getByTestId("solo-state").getAttribute("data-state"), "heard");
  await sleep(300);
  await shot(page, "stems-heard-from-4-00");

  // Past the first stretch's end, the stems are still what is heard.
  await heardPast(page, FROM_SEC + 35);
  assert.deepEqual(await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.heard), wanted);
  const asks = sent.filter((m) => m.cmd === "stem_audio");
  const sound = sent.find((m) => m.cmd === "preview_audio" && m.args.hash === hash);
  assert.ok(answeredAt.get(sound.id) <= asks[0].atMs, "the first stem is asked for after the Listen's own sound came");
  assert.ok(asks.every((m) => m.args.count !== undefined), "only stretches are asked for: " + JSON.stringify(asks.find((m) => m.args.count === undefined)));
  assert.ok(answerMax <= STRETCH_BYTES_MAX, `a stem answer of ${answerMax} bytes`);
  const stretches = asks.filter((m) => m.args.name === "kick" && m.args.count > 0);
  assert.ok(stretches.length >= 2, "a second stretch");
  const starts = stretches.map((m) => m.args.first / 22050);
  assert.ok(starts[0] >= FROM_SEC && starts[0] < FROM_SEC + 5, `the first stretch from ${starts[0]} s`);
  for (let i = 1; i < stretches.length; i++)
    assert.equal(stretches[i].args.first, stretches[i - 1].args.first + stretches[i - 1].args.count);

  // Another song chosen: no stem of this one is asked for any more.
  const other = (await call(page, "open_files", { paths: [writeWav(path.join(tempDir(), "other.wav"), 6)] })).ok[0].hash;
  await page.locator(`[data-testid="song"][data-hash="${other}"]`).click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().hash === h, other, LONG_MS);
  const left = Date.now();
  await sleep(3000);
  const after = sent.filter((m) => m.cmd === "stem_audio" && m.atMs > left + 50);
  assert.deepEqual(after.map((m) => m.args), [], "no stem asked for after the song was left");
});
