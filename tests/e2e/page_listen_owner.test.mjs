// A Listen belongs to the page that started it. Reloaded mid-Listen, the page
// shows nothing playing, and the program has ended the Listen: its schedule
// is no longer the preview's, and the reloaded page says why (in Vietnamese).
// Closed mid-Listen while another page is open: the program ends it as well,
// and that other page, which plays nothing, says so (in English).
import assert from "node:assert/strict";
import { call, openApp, poll, run, shot, startProgram, until } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

const LONG_MS = 90000;

const previewScheduled = async (page) => (await call(page, "get_state")).ok?.schedule?.preview;

// Presses ▶ Listen and waits until the program fires the Listen's schedule.
async function listen(page) {
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
  assert.equal(await poll(() => previewScheduled(page), LONG_MS), true, "the Listen's schedule");
}

// How long after `sinceMs` the program fired the timecode's schedule again, as `page` reads it.
async function backAfter(page, sinceMs) {
  const back = await poll(async () => (await previewScheduled(page)) === false, LONG_MS);
  assert.ok(back, "the Listen's schedule is still fired");
  return Date.now() - sinceMs;
}

await run("page listen owner test", async () => {
  const program = await startProgram();
  const { page, context } = await openApp(program);
  const { hash } = await openSong(page, { seconds: 60 });
  const name = await page.evaluate((h) => window.__TAVRIK_STORE__.getState().s.songs.find((x) => x.hash === h).name, hash);
  assert.equal(await page.getByTestId("listen-ended").count(), 0);

  await listen(page);
  const reloadedMs = Date.now();
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  console.log(`reloaded: the timecode's schedule back after ${await backAfter(page, reloadedMs)} ms`);
  const said = page.getByTestId("listen-ended");
  await said.waitFor({ timeout: LONG_MS });
  assert.equal(await said.textContent(), `Nghe thử “${name}” vẫn chạy sau khi trang của nó đóng: đã dừng, pad lại bấm theo Tollix`);
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing), false);
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, null, LONG_MS);
  await shot(page, "reloaded-says-ended");
  // Said once: a second reload has nothing more to say.
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, null, LONG_MS);
  assert.equal(await page.getByTestId("listen-ended").count(), 0, "said again after another reload");

  // This page's own Listen, then the page closed while another one is open.
  await call(page, "set_settings", { patch: { lang: "en" } });
  const other = await context.newPage();
  await other.goto(program.url);
  await other.waitForSelector('[data-testid="app"]');
  await until(other, () => window.__TAVRIK_STORE__.getState().song?.analysis, null, LONG_MS);
  await listen(page);
  // Another page's Listen is left alone while its page is open.
  assert.equal(await previewScheduled(other), true);
  const closedMs = Date.now();
  await page.close();
  console.log(`closed: the timecode's schedule back after ${await backAfter(other, closedMs)} ms`);
  const told = other.getByTestId("listen-ended");
  await told.waitFor({ timeout: LONG_MS });
  assert.equal(await told.textContent(), `The Listen to “${name}” played on after its page closed: stopped, Tollix's presses are back`);
  await shot(other, "other-page-says-ended");
  // A Listen of that page clears the word.
  await listen(other);
  assert.equal(await told.count(), 0);
  await other.getByTestId("listen").click();
  await until(other, () => !window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
});
