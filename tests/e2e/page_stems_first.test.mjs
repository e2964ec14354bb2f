// Listen pressed as soon as a song with stems is chosen, on a fresh page that
// has not fetched them: the sound starts from the preview without waiting for
// the stems, no stem is asked for while the first sound is on its way, and the
// stems join the playing song afterwards, heard alone as the pads want, each
// fetched once. A 120 s song makes the six stems far more than the preview's
// first part.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, call, finish, needCommands, openApp, poll, run, shot, SKIP, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { chooseAndPress, openSong, sleep } from "./workspace.mjs";

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const STEMS = ["kick", "snare", "hat", "bass", "vocals", "other"];

// Every command the page sends, and how many it had sent when the Listen's sound started.
const recordSends = () => {
  window.__sends = [];
  window.__soundAt = null;
  window.__stopped = false;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    try {
      const m = JSON.parse(data);
      window.__sends.push({ cmd: m.cmd, name: m.args?.name ?? "", hash: m.args?.hash ?? "", first: m.args?.first ?? 0, atMs: performance.now() });
    } catch {}
    return send.call(this, data);
  };
  const watch = () => {
    if (!window.__TAVRIK_STORE__) return setTimeout(watch, 5);
    window.__TAVRIK_STORE__.subscribe((s) => {
      if (s.preview.playing && window.__soundAt === null) window.__soundAt = window.__sends.length;
      if (!s.preview.playing && window.__soundAt !== null) window.__stopped = true;
    });
  };
  watch();
};

await run("page stems first test", async () => {
  if (!existsSync(model)) {
    console.log("skipped: the test separation model is not built");
    await finish(SKIP);
  }
  const program = await startProgram({ env: { TAVRIK_MODEL: model } });
  const { page, context } = await openApp(program);
  await context.addInitScript(recordSends);
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await needCommands(page, ["stems_make", "stems_status"]);
  const { hash } = await openSong(page, { seconds: 120 });
  const wanted = await page.evaluate(() => window.__TAVRIK_PREVIEW__.heard());
  assert.ok(wanted.length > 0, "the pads that are on want stems");
  // The split is made while another song is in view, and the page is fresh: it has none of the stems.
  const other = (await call(page, "open_files", { paths: [writeWav(path.join(tempDir(), "other.wav"), 6)] })).ok[0].hash;
  await page.locator(`[data-testid="song"][data-hash="${other}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, other, 90000);
  await call(page, "stems_make", { hash });
  assert.ok(await poll(async () => (await call(page, "stems_status", { hash })).ok?.state === "ready", 300000), "split");
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await until(page, (h) => window.__TAVRIK_STORE__.getState().song?.doc?.hash === h, other, 90000);

  // Chosen, and ▶ Listen pressed as soon as the song's page shows it.
  await chooseAndPress(page, hash);
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, 90000);
  const { sends, pressMs, soundAt } = await page.evaluate(() => ({ sends: window.__sends.slice(), pressMs: window.__pressMs, soundAt: window.__soundAt }));
  const pressAt = sends.findIndex((m) => m.atMs >= pressMs);
  const waiting = sends.slice(pressAt, soundAt);
  const stemsBefore = sends.slice(0, soundAt).filter((m) => m.cmd === "stem_audio");
  assert.ok(waiting.some((m) => m.cmd === "preview_audio" && m.hash === hash), "the preview is asked for at the press");
  assert.deepEqual(waiting.filter((m) => m.cmd === "stem_audio").map((m) => m.name), [], "no stem asked for while the sound is on its way");
  assert.ok(stemsBefore.length < STEMS.length, `the sound starts before the stems are in (${stemsBefore.length} asked)`);

  // The stems join the playing Listen, which goes on; each is fetched once.
  await until(page, () => (window.__TAVRIK_STORE__.getState().preview.heard ?? []).length > 0, null, 90000);
  const st = await page.evaluate(() => ({ heard: window.__TAVRIK_STORE__.getState().preview.heard, stopped: window.__stopped }));
  assert.deepEqual(st, { heard: wanted, stopped: false });
  // Each stem comes in pieces; its first piece tells that it was asked for.
  const asked = (await page.evaluate(() => window.__sends)).filter((m) => m.cmd === "stem_audio" && !m.first).map((m) => m.hash + ":" + m.name);
  assert.deepEqual(asked, STEMS.map((n) => hash + ":" + n));
  assert.equal(await page.getByTestId("solo-state").getAttribute("data-state"), "heard");
  await sleep(300);
  await shot(page, "joined");
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);
});
