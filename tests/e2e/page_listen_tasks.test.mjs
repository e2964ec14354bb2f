// Listen on a 10-minute MP3 never holds the page's main thread for long: from
// 0:00 and from 5:00, each the first Listen after a reload, the page plays on
// while the whole preview comes behind the first part, and no task of the
// page takes long in its own CPU time (the bound is loose; a preview taken in
// as one message of 26 MB held the page for 0.6-2.5 s of its own work).
import assert from "node:assert/strict";
import { call, longMp3, openApp, run, shot, startProgram, tempDir, until } from "./harness.mjs";
import { sleep } from "./workspace.mjs";
import { collectGarbage, describeTasks, longTasks, watchLongTasks } from "./tasks.mjs";

const LONG_MS = 240000;
const MINUTES = 10;
const RATE = 22050;
const LONGEST_TASK_MS = 250;

const heardPast = (page, t) =>
  until(page, (x) => (window.__TAVRIK_PREVIEW__.heardAt(x) ?? Infinity) < performance.now(), t, LONG_MS);

await run("page listen tasks test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const file = longMp3(tempDir(), "ten", MINUTES);
  const [{ hash }] = (await call(page, "open_files", { paths: [file] })).ok;
  for (const fromSec of [0, 300]) {
    await page.reload();
    await page.waitForSelector('[data-testid="app"]');
    await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, LONG_MS);
    await page.getByTestId("listen").waitFor();
    // The page's own start (drawing the song, its first answers) and the sweep of the page before are over before the press.
    await collectGarbage(page);
    await sleep(3000);
    await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), fromSec);
    await watchLongTasks(page);
    await page.getByTestId("listen").click();
    await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
    // The whole preview has come and a few seconds were heard.
    await until(page, (n) => window.__TAVRIK_PREVIEW__.kept(window.__TAVRIK_STORE__.getState().hash) >= n, (MINUTES * 60 - 1) * RATE, LONG_MS);
    await heardPast(page, fromSec + 5);
    const long = await longTasks(page);
    assert.equal((await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing)), true);
    const longestMs = Math.max(0, ...long.map((t) => t.ownMs));
    console.log(`from ${fromSec} s: ${long.length} long tasks, longest ${longestMs.toFixed(0)} ms of its own: ${describeTasks(long)}`);
    assert.ok(longestMs < LONGEST_TASK_MS, `from ${fromSec} s, long tasks of ${describeTasks(long)} ms`);
    if (fromSec) await shot(page, "listening-from-5-00");
    await page.getByTestId("listen").click();
    await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
  }
});
