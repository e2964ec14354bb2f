// A song chosen in the list is read once, however long its read takes: the
// engine's state that follows the choice comes while the read is under way
// (held back here by the test, as a two-hour mix's 41 MB are), and asks no
// second one. A song whose read failed is read again at the next state.
import assert from "node:assert/strict";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

const LONG_MS = 90000;
// How long each answer to get_song is held back: several of the engine's states come meanwhile.
const HOLD_MS = 2500;

await run("page song once test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const dir = tempDir();
  const [{ hash: first }, { hash: chosen }] = (
    await call(page, "open_files", { paths: [writeWav(path.join(dir, "a.wav"), 20), writeWav(path.join(dir, "b.wav"), 24, 128)] })
  ).ok;
  for (const h of [first, chosen])
    await until(page, (x) => window.__TAVRIK_STORE__.getState().s?.songs?.find((s) => s.hash === x)?.status?.state === "ready", h, LONG_MS);

  // The page's connection, through the test: get_song answers come HOLD_MS late.
  const reads = [];
  let states = 0;
  const held = []; // the engine's states that came while each read was held back
  await page.routeWebSocket(/\/ws/, (ws) => {
    const server = ws.connectToServer();
    const songIds = new Set();
    ws.onMessage((m) => {
      const msg = JSON.parse(m);
      if (msg.cmd === "get_song") {
        songIds.add(msg.id);
        reads.push(msg.args.hash);
      }
      server.send(m);
    });
    server.onMessage((m) => {
      const msg = JSON.parse(m);
      if (msg.ev === "tavrik-state") states++;
      if (songIds.has(msg.id)) {
        const asked = states;
        setTimeout(() => {
          held.push(states - asked);
          ws.send(m);
        }, HOLD_MS);
      }
      else ws.send(m);
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, null, LONG_MS);
  reads.length = 0;
  held.length = 0;

  const other = (await page.evaluate(() => window.__TAVRIK_STORE__.getState().hash)) === first ? chosen : first;
  const statesBefore = states;
  await page.locator(`[data-testid="song"][data-hash="${other}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, other, LONG_MS);
  // A second read would have been asked by a state that came while the first was held.
  console.log(`${states - statesBefore} states since the choice, ${held.join(",")} while reads were held; reads ${reads.join(" ")}`);
  assert.ok(held[0] >= 1, "no state of the engine came while the read was under way");
  assert.deepEqual(reads, [other], "reads of the chosen song");
  await shot(page, "chosen-read-once");
});
