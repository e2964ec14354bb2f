// Choosing another song while listening: the stop the engine hears names the
// song that played and where it stopped, and the song chosen keeps its own red
// bar, from which Space plays. A Listen still on its way when another song is
// chosen (the program frozen meanwhile) never starts on it.
import assert from "node:assert/strict";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { sleep, state } from "./workspace.mjs";

const LONG_MS = 90000;

// The commands the page sends, and the ids of the raw answers it gets.
function watchSocket(page) {
  const sent = [];
  const rawIds = new Set();
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string" && payload.includes('"cmd"')) sent.push(JSON.parse(payload));
    });
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") rawIds.add(Number(payload.readBigUInt64LE(0)));
    });
  });
  return { sent, rawIds };
}

async function choose(page, hash) {
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, LONG_MS);
}

const playing = (page, on) => until(page, (o) => window.__TAVRIK_STORE__.getState().preview.playing === o, on, LONG_MS);

await run("page listen switch test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const { sent, rawIds } = watchSocket(page);
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const dir = tempDir();
  const paths = [writeWav(path.join(dir, "long.wav"), 120, 124), writeWav(path.join(dir, "short.wav"), 20, 100)];
  const [long, short] = (await call(page, "open_files", { paths })).ok.map((o) => o.hash);
  await choose(page, long);
  await until(page, () => window.__TAVRIK_STORE__.getState().s?.songs?.every((x) => x.status?.state === "ready"), null, LONG_MS);

  // A first Listen on the long song that has not sounded yet when the short one is chosen: the
  // program is frozen while the start waits for the sound, and goes on once the choice is made.
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ cursor: 60 }));
  const told = sent.filter((m) => m.cmd === "preview_set").length;
  program.child.kill("SIGSTOP");
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.loading);
  await page.locator(`[data-testid="song"][data-hash="${short}"]`).click();
  program.child.kill("SIGCONT");
  await choose(page, short);
  // The sound the start asked for has come and gone by; nothing started.
  const asked = sent.filter((m) => m.cmd === "preview_audio" && m.args.hash === long).at(-1);
  const end = Date.now() + LONG_MS;
  while (!rawIds.has(asked.id) && Date.now() < end) await sleep(20);
  assert.ok(rawIds.has(asked.id), "the sound the start asked for came");
  await sleep(500);
  let st = await state(page);
  assert.deepEqual([st.preview.playing, st.preview.loading, st.cursor], [false, false, 0]);
  assert.deepEqual(sent.filter((m) => m.cmd === "preview_set").slice(told), []);
  assert.equal(await page.getByTestId("playhead").getAttribute("data-playing"), "0");
  await shot(page, "start-dropped");

  // Listen on the long song from 100 s; once 101 s is heard, the 20 s song is chosen.
  await choose(page, long);
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ cursor: 100 }));
  await page.keyboard.press("Space");
  await playing(page, true);
  await until(page, () => (window.__TAVRIK_PREVIEW__.heardAt(101) ?? Infinity) < performance.now(), undefined, LONG_MS);
  await choose(page, short);
  st = await state(page);
  assert.deepEqual([st.cursor, st.preview.playing, st.preview.t], [0, false, 0]);
  await until(page, () => document.querySelector('[data-testid="playhead"]')?.dataset.t === "0.00");
  // The engine heard the stop of the long song, where it stopped.
  const stop = sent.filter((m) => m.cmd === "preview_set").at(-1).args;
  assert.deepEqual([stop.hash, stop.playing], [long, false]);
  assert.ok(stop.t > 101 && stop.t < 120, `stopped at ${stop.t}`);
  await until(page, () => window.tavrikBridge.invoke("get_state").then((s) => s.schedule.preview === false), null, LONG_MS);
  await shot(page, "switched");

  // Space plays the 20 s song from its own red bar.
  await page.keyboard.press("Space");
  await playing(page, true);
  assert.equal((await state(page)).preview.t, 0);
  const start = sent.filter((m) => m.cmd === "preview_set").at(-1).args;
  assert.deepEqual([start.hash, start.playing, start.from], [short, true, 0]);
  await page.keyboard.press("Space");
  await playing(page, false);
});
