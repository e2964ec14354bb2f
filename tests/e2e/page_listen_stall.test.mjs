// Listening with OSC to a loopback sink while the page's sound output stands
// still (its audio context suspended): no press goes out while no sound does,
// and none twice once it goes on. A stall of 301 ms and one of 120 ms, each
// beginning shortly before a kick: that kick's press reaches the sink once, as
// the kick is heard after the stall; a stall just after a kick: that kick is
// not pressed again. The sink's kernel stamps are set against the moment the
// page hears each kick.
import assert from "node:assert/strict";
import { openApp, run, shot, startProgram, until } from "./harness.mjs";
import { keepAudioContext, kickSong, oscSink, sleep } from "./workspace.mjs";

const LONG_MS = 90000;
const SONG_SEC = 90;
// A press this close to its kick as heard is on the sound: the page tells the
// program where the sound goes on within a few ms of its going on.
const ON_SOUND_MS = 50;
// [how long the output stands still, how far ahead of the sound a kick is when it stops (ms)]
const STALLS = [[301, 100], [120, 40], [301, -10]];
// The page tells a stall within this of its start (it looks every few ms) and
// of its end (after the output's first block since, RENDER_MS or so); a page
// slower than that on a busy machine tries the stall again.
const TOLD_MS = 40;
const RENDER_MS = 30;
const TRIES = 6;

// Stops the output for `stallMs` once a kick is `aheadMs` from being heard
// (heard that long before when negative); gives the kick, when it stopped and
// went on, and when the kick was heard (before the stall, or after it), all
// wall-clock ms.
function stallAtKick(page, kickTimes, stallMs, aheadMs) {
  return page.evaluate(async ({ kickTimes, stallMs, aheadMs }) => {
    const P = window.__TAVRIK_PREVIEW__;
    const later = (ms) => new Promise((r) => setTimeout(r, ms));
    const wall = (perfMs) => perfMs + (Date.now() - performance.now());
    const kick = kickTimes.find((t) => P.heardAt(t) - performance.now() > aheadMs + 300);
    await later(P.heardAt(kick) - performance.now() - aheadMs);
    const stoppedMs = wall(performance.now());
    const heardBeforeMs = wall(P.heardAt(kick));
    await window.__audioContext.suspend();
    await later(stallMs - (wall(performance.now()) - stoppedMs));
    await window.__audioContext.resume();
    const wentOnMs = wall(performance.now());
    // A kick ahead is heard where the output's next stamps say.
    await later(60);
    const heardMs = aheadMs < 0 ? heardBeforeMs : wall(P.heardAt(kick));
    while (P.heardAt(kick) > performance.now() - 400) await later(20);
    // When the page told that the output stood still, and that it went on.
    const told = P.handovers.filter((h) => wall(h.atMs) >= stoppedMs);
    const still = told.find((h) => h.still);
    const goesOn = still && told.find((h) => !h.still && h.atMs >= still.atMs);
    return { kick, stoppedMs, wentOnMs, heardMs, stillMs: still && wall(still.atMs), goesOnMs: goesOn && wall(goesOn.atMs) };
  }, { kickTimes, stallMs, aheadMs });
}

await run("page listen stall test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const { page, context } = await openApp(program);
  await context.addInitScript(keepAudioContext);
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const { kickTimes } = await kickSong(page, sink, { seconds: SONG_SEC, bpm: 75 });
  const gapMs = Math.min(...kickTimes.slice(1).map((t, i) => t - kickTimes[i])) * 1000;

  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
  const kicks = () => sink.stamps.filter((s) => s.address === "/kick/hit");
  while (kicks().length < 2) await sleep(20);

  for (const [stallMs, aheadMs] of STALLS) {
    let checked = false;
    for (let i = 0; i < TRIES && !checked; i++) {
      const r = await stallAtKick(page, kickTimes, stallMs, aheadMs);
      // The kick's presses: those nearer to it as heard than to the kicks beside it.
      const near = kicks().filter((s) => Math.abs(s.wallMs - r.heardMs) < gapMs / 2).map((s) => s.wallMs - r.heardMs);
      // Presses sent while the program had been told that the output stood still.
      const during = kicks().filter((s) => r.stillMs && s.wallMs > r.stillMs + TOLD_MS && s.wallMs < r.wentOnMs);
      const seen = `stall ${stallMs} ms, kick ${aheadMs} ms ahead: its presses ${near.map((x) => x.toFixed(1)).join(", ")} ms off, ` +
        `${during.length} while the output stood still; told ${(r.stillMs - r.stoppedMs).toFixed(1)} ms after it stopped, ` +
        `${(r.goesOnMs - r.wentOnMs).toFixed(1)} ms after it went on`;
      console.log(seen);
      // Never twice, and nothing once the stall was told, however slow the page.
      assert.ok(near.length <= 1, seen);
      assert.equal(during.length, 0, seen);
      // A page too busy to tell the stall in time: tried again.
      if (!(r.stillMs - r.stoppedMs < TOLD_MS && r.goesOnMs - r.wentOnMs < TOLD_MS + RENDER_MS)) continue;
      assert.equal(near.length, 1, seen);
      assert.ok(Math.abs(near[0]) < ON_SOUND_MS, seen);
      checked = true;
    }
    assert.ok(checked, `the page never told a stall of ${stallMs} ms in time`);
  }
  const told = await page.evaluate(() => window.__TAVRIK_PREVIEW__.handovers.filter((h) => h.still).length);
  assert.ok(told >= STALLS.length, `${told} stalls told`);
  await shot(page, "listening-after-stalls");
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);
});
