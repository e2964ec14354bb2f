// Listening while the program ends and starts again at the same address, twice
// (ended once by SIGTERM, once by SIGKILL): the page reconnects, hands the
// heard position over to the new program once, to fire from there on, and its
// presses reach a loopback OSC sink again each time, while "■ Stop" still
// shows. The sink's kernel stamps place each press on the heard song: the
// started program's presses meet their kicks from there on, each kick once,
// and nothing the program before it pressed comes again. Then the output
// stands still just before a kick: the page hands the step over before the
// kick is due, and its press meets the sound heard since; and just after a
// kick: the step goes along the run, and that kick is not pressed again.
import assert from "node:assert/strict";
import { openApp, run, shot, startProgram, until } from "./harness.mjs";
import { keepAudioContext, kickSong, oscSink, sleep, state } from "./workspace.mjs";

const LONG_MS = 90000;
// Long enough to play through two starts of the program on a busy machine.
const SONG_SEC = 150;

// A press this far from every kick of the song heard at its arrival is not on
// the sound: a press for a moment already passed comes 0.7 s or more off; a
// busy machine's late press stays well within it.
const ON_SOUND_SEC = 0.15;
// How long the output stands still, and how far ahead of the sound the next
// kick is then: the page sees the step only once the sound goes on, and
// needs a reading or two to hand it over before the kick is due.
const STEP_MS = 60;
const KICK_AHEAD_MS = 250;
// A press for the kick after the step comes this close to its sound: without
// the step handed over it would come the whole step early.
const STEPPED_OFF_SEC = STEP_MS / 2000;
// The page handed the step over at least this long before the program would
// have sent the kick's press on its old line, room for a busy machine's
// program to take it in (else the page was too slow to tell, and the step is
// made again at a later kick).
const TOLD_BEFORE_MS = 100;
const STEP_TRIES = 8;
// The output stands still this long after a kick was heard.
const KICK_PAST_MS = 10;

// The output stands still for STEP_MS once a kick is `aheadMs` ahead of the
// sound (behind it when negative); gives that kick, the hand-over in force
// before and the page's next one (performance.now() ms).
async function stepAtKick(page, kickTimes, aheadMs) {
  return page.evaluate(
    async ({ kickTimes, aheadMs, stepMs }) => {
      const P = window.__TAVRIK_PREVIEW__;
      const later = (ms) => new Promise((r) => setTimeout(r, ms));
      const kick = kickTimes.find((t) => P.heardAt(t) - performance.now() > aheadMs + 20);
      await later(P.heardAt(kick) - performance.now() - aheadMs);
      const n = P.handovers.length;
      const before = { ...P.handovers[n - 1] };
      await window.__audioContext.suspend();
      await later(stepMs);
      await window.__audioContext.resume();
      // While it stood still the page told so; the step is told once it goes on.
      const end = performance.now() + 5000;
      const goesOn = () => P.handovers.slice(n).find((h) => !h.still);
      while (!goesOn() && performance.now() < end) await later(5);
      const next = goesOn() ? { ...goesOn() } : null;
      return { kick, before, next };
    },
    { kickTimes, aheadMs, stepMs: STEP_MS },
  );
}

// The song time heard at wall-clock `wallMs`, from the page's heard position now.
async function heardLine(page) {
  const now = await page.evaluate(() => {
    const perf = performance.now();
    const at100 = window.__TAVRIK_PREVIEW__.heardAt(100);
    return { wall: Date.now(), song: 100 + (perf - at100) / 1000 };
  });
  return (wallMs) => now.song + (wallMs - now.wall) / 1000;
}

// Places each press (a sink stamp, wall-clock ms) on the song as heard: the
// sound stood between the line the page had told last and the next one it
// told, since the output may stand still unseen until the page reads it
// again (`songAtNow`, the line heard now, follows the last). Gives the kick
// nearest and how far the press lay outside that span from it.
function placed(stamps, told, kickTimes, songAtNow) {
  return stamps.map(({ wallMs }) => {
    const i = told.findLastIndex((a) => a.sentAt <= wallMs);
    const on = (a) => (a ? a.t + (a.still ? 0 : (wallMs - a.sentAt) / 1000) : songAtNow(wallMs));
    const [lo, hi] = [on(told[i]), on(told[i + 1])].sort((a, b) => a - b);
    const mid = (lo + hi) / 2;
    const nearest = kickTimes.reduce((a, b) => (Math.abs(b - mid) < Math.abs(a - mid) ? b : a));
    const off = nearest < lo ? lo - nearest : nearest > hi ? hi - nearest : 0;
    return { nearest, off };
  });
}

async function waitFor(fn, what, ms = LONG_MS) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error("never: " + what);
    await sleep(20);
  }
}

await run("page listen restart test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const again = { TAVRIK_UI_PORT: String(new URL(program.base).port), TAVRIK_UI_TOKEN: program.token };
  const { page, context } = await openApp(program);
  await context.addInitScript(keepAudioContext);
  const told = [];
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string" && payload.includes('"preview_set"')) told.push(JSON.parse(payload).args);
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const { kickTimes: pressTimes } = await kickSong(page, sink, { seconds: SONG_SEC });

  const kicks = () => sink.got.filter((a) => a === "/kick/hit").length;
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
  await waitFor(() => kicks() > 0, "a press at the sink");
  // The page plays on from its own copy of the song while the program is away.
  await until(page, (n) => window.__TAVRIK_PREVIEW__.kept(window.__TAVRIK_STORE__.getState().hash) >= n, (SONG_SEC - 1) * 22050, LONG_MS);

  let current = program;
  let lastBack = 0; // where the hand-overs to the program started last begin in `told`
  for (const end of ["SIGTERM", "SIGKILL"]) {
    current.child.kill(end);
    await current.exited;
    await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === "lost", null, LONG_MS);
    const before = { kicks: kicks(), told: told.length, stamps: sink.stamps.length };
    current = await startProgram({ dataDir: program.dataDir, env: again });
    await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === null, null, LONG_MS);
    await waitFor(() => told.length > before.told, `the heard position handed over after ${end}`);
    // Once, as a correction from where the listener is: nothing the page sent while the program was away.
    const back = told.slice(before.told);
    lastBack = before.told;
    assert.equal(back[0].along, true);
    assert.equal(back[0].from, back[0].t);
    await waitFor(() => kicks() > before.kicks + 5, `presses from the program started again after ${end}`);
    const offs = placed(sink.stamps.slice(before.stamps), told, pressTimes, await heardLine(page));
    const seen = offs.map((o) => `${o.nearest.toFixed(2)}:${o.off.toFixed(3)}`).join(" ") +
      "; told " + JSON.stringify(told.slice(before.told).map((a) => [a.t, a.from, a.along, a.sentAt])) +
      "; stamps " + JSON.stringify(sink.stamps.slice(before.stamps).map((x) => x.wallMs));
    console.log(`after ${end}: kick:off ${seen}`);
    // Each press meets a kick from `from` on, and each kick is pressed once: a
    // press held across `from` was the program before's, and a correction of the
    // heard position goes along the run, neither pressing anything again.
    const from = back[0].from;
    const pressed = new Map();
    for (const { nearest, off } of offs) {
      assert.ok(nearest >= from, `a press for the kick at ${nearest} s, before ${from.toFixed(3)}, after ${end} (kick:off ${seen})`);
      assert.ok(Math.abs(off) < ON_SOUND_SEC, `a press ${off.toFixed(3)} s off its kick after ${end} (kick:off ${seen})`);
      pressed.set(nearest, (pressed.get(nearest) ?? 0) + 1);
    }
    const twice = [...pressed].filter(([, n]) => n > 1).map(([k]) => k);
    assert.deepEqual(twice, [], `kicks pressed twice after ${end} (kick:off ${seen})`);
    assert.equal((await state(page)).preview.playing, true);
    assert.match(await page.getByTestId("listen").innerText(), /■/);
  }
  // How far off the sound each press of `kick` since stamp `since` came, once it is long heard.
  const pressesOf = async (kick, since) => {
    await until(page, (t) => window.__TAVRIK_PREVIEW__.heardAt(t) < performance.now() - 500, kick, LONG_MS);
    const offs = placed(sink.stamps.slice(since), told, pressTimes, await heardLine(page));
    return offs.filter((o) => o.nearest === kick).map((o) => o.off);
  };
  // A step of the heard position just before a kick.
  let checked = 0;
  for (let i = 0; i < STEP_TRIES && !checked; i++) {
    const stampsBefore = sink.stamps.length;
    const { kick, before, next } = await stepAtKick(page, pressTimes, KICK_AHEAD_MS);
    assert.ok(next, "the step was never handed over");
    assert.equal(next.along, true);
    const stepMs = (next.t - (before.t + (next.atMs - before.atMs) / 1000)) * 1000;
    const oldDueMs = before.atMs + (kick - before.t) * 1000;
    const toldMs = oldDueMs - next.atMs;
    console.log(`step ${stepMs.toFixed(1)} ms handed over ${toldMs.toFixed(1)} ms before the kick at ${kick.toFixed(3)} s was due`);
    assert.ok(stepMs < -STEP_MS / 2, `a step of ${stepMs.toFixed(1)} ms`);
    if (toldMs < TOLD_BEFORE_MS) continue;
    const near = await pressesOf(kick, stampsBefore);
    assert.equal(near.length, 1, `the kick after the step pressed ${near.length} times (offs ${near})`);
    assert.ok(Math.abs(near[0]) < STEPPED_OFF_SEC, `the kick after a step of ${stepMs.toFixed(1)} ms pressed ${near[0].toFixed(3)} s off`);
    checked++;
  }
  assert.equal(checked, 1, "the page never handed a step over in time to check its press");
  // A step just after a kick: its press went out before, and only then.
  const stampsBefore = sink.stamps.length;
  const { kick, next } = await stepAtKick(page, pressTimes, -KICK_PAST_MS);
  assert.ok(next?.along, "the step after a kick was never handed over");
  const near = await pressesOf(kick, stampsBefore);
  assert.equal(near.length, 1, `the kick before a step pressed ${near.length} times (offs ${near})`);
  // Every correction told the program started last goes along the run it took
  // up: from the point it was first told to fire from.
  const runFroms = told.slice(lastBack).map((a) => a.from);
  assert.ok(runFroms.length >= 3, "the steps were handed over");
  assert.deepEqual(runFroms.filter((f) => f !== runFroms[0]), [], "a correction told to fire from elsewhere");
  await shot(page, "listening-on");
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);
});
