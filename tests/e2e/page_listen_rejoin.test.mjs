// Listening with OSC while the program ends and starts again, and the started
// program takes the page's hand-over of the heard position only 400 ms after
// the page sent it (held back here by the test, as a program busy taking its
// songs in holds it): its presses meet their kicks as they are heard, and no
// press goes out for a kick heard before the hand-over came. The sink's
// kernel stamps are set against the moment the page hears each kick.
import assert from "node:assert/strict";
import { openApp, run, shot, startProgram, until } from "./harness.mjs";
import { keepAudioContext, kickSong, oscSink, sleep } from "./workspace.mjs";

const LONG_MS = 90000;
const SONG_SEC = 90;
const HOLD_MS = 400;
// A press this close to its kick as heard is on the sound.
const ON_SOUND_MS = 50;

await run("page listen rejoin test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const again = { TAVRIK_UI_PORT: String(new URL(program.base).port), TAVRIK_UI_TOKEN: program.token };
  const { page, context } = await openApp(program);
  await context.addInitScript(keepAudioContext);
  // The page's connection, through the test: once `holding`, its next hand-over along a Listen comes HOLD_MS late.
  let holding = false;
  let arrivedMs = 0;
  await page.routeWebSocket(/\/ws/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const msg = JSON.parse(m);
      if (!(holding && msg.cmd === "preview_set" && msg.args.along)) return server.send(m);
      holding = false;
      setTimeout(() => {
        arrivedMs = Date.now();
        server.send(m);
      }, HOLD_MS);
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const { kickTimes } = await kickSong(page, sink, { seconds: SONG_SEC, bpm: 75 });
  const kicks = () => sink.stamps.filter((s) => s.address === "/kick/hit");

  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
  while (kicks().length < 2) await sleep(20);
  // The page plays on from its own copy of the song while the program is away.
  await until(page, (n) => window.__TAVRIK_PREVIEW__.kept(window.__TAVRIK_STORE__.getState().hash) >= n, (SONG_SEC - 1) * 22050, LONG_MS);

  program.child.kill("SIGTERM");
  await program.exited;
  await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === "lost", null, LONG_MS);
  const before = kicks().length;
  holding = true;
  await startProgram({ dataDir: program.dataDir, env: again });
  await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === null, null, LONG_MS);
  while (!arrivedMs) await sleep(20);
  while (kicks().length < before + 4) await sleep(20);

  // Each kick as heard (wall-clock ms), from the page's line now.
  const heardWall = await page.evaluate((ts) => {
    const P = window.__TAVRIK_PREVIEW__;
    const off = Date.now() - performance.now();
    return ts.map((t) => P.heardAt(t) + off);
  }, kickTimes);
  const after = kicks().slice(before).map(({ wallMs }) => {
    const i = heardWall.reduce((a, h, j) => (Math.abs(h - wallMs) < Math.abs(heardWall[a] - wallMs) ? j : a), 0);
    return { kick: i, offMs: wallMs - heardWall[i], heardMs: heardWall[i] };
  });
  const seen = after.map((a) => `${kickTimes[a.kick].toFixed(2)}:${a.offMs.toFixed(1)}`).join(" ") +
    `; the hand-over came ${(Date.now() - arrivedMs).toFixed(0)} ms ago`;
  console.log(`after the start again: kick:off ms ${seen}`);
  for (const a of after) {
    assert.ok(Math.abs(a.offMs) < ON_SOUND_MS, `a press ${a.offMs.toFixed(1)} ms off its kick (${seen})`);
    assert.ok(a.heardMs >= arrivedMs - 5, `a press for a kick heard before the hand-over came (${seen})`);
  }
  assert.equal(new Set(after.map((a) => a.kick)).size, after.length, `a kick pressed twice (${seen})`);
  await shot(page, "listening-after-start-again");
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);
});
