// Solo with stems, made by the small test separation model: the split button
// queues the job, the bar follows it to "ready", and listening then hears the
// stems of the pads that are on alone, also after another song was chosen
// and this one again, with no stem fetched twice; a stems file moved away and
// back is heard again at the next Listen.
import assert from "node:assert/strict";
import { existsSync, renameSync } from "node:fs";
import path from "node:path";
import { bin, call, finish, needCommands, openApp, run, shot, SKIP, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const STEMS = ["kick", "snare", "hat", "bass", "vocals", "other"];

await run("page stems test", async () => {
  if (!existsSync(model)) {
    console.log("skipped: the test separation model is not built");
    await finish(SKIP);
  }
  const program = await startProgram({ env: { TAVRIK_MODEL: model } });
  const { page } = await openApp(program);
  // The commands the page sends.
  const sent = [];
  page.on("websocket", (ws) =>
    ws.on("framesent", ({ payload }) => typeof payload === "string" && payload.includes('"cmd"') && sent.push(JSON.parse(payload))),
  );
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await needCommands(page, ["stems_make", "stems_status"]);
  const { hash } = await openSong(page, { seconds: 20 });
  const solo = page.getByTestId("solo-state");
  await until(page, () => document.querySelector('[data-testid="solo-state"]').dataset.state === "make");
  const heard = await page.evaluate(() => window.__TAVRIK_PREVIEW__.heard());
  assert.ok(heard.length > 0, "the pads that are on want stems");
  await shot(page, "before-split");

  await page.getByTestId("solo-make").click();
  await until(page, () => ["queued", "working", "readyIdle", "ready"].includes(document.querySelector('[data-testid="solo-state"]').dataset.state));
  await until(page, (h) => window.__TAVRIK_STORE__.getState().stems[h]?.state === "ready", hash, 300000);
  assert.equal(await solo.getAttribute("data-state"), "ready");
  assert.equal(await solo.innerText(), "Đã tách — bấm ▶ Nghe thử");
  await shot(page, "split");

  // Listening now hears the followed pads' stems alone.
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing);
  await until(page, () => (window.__TAVRIK_STORE__.getState().preview.heard ?? []).length > 0, null);
  assert.deepEqual((await state(page)).preview.heard, heard);
  assert.equal(await solo.getAttribute("data-state"), "heard");
  await sleep(500);
  await shot(page, "heard");
  await page.keyboard.press("Space");
  assert.equal((await state(page)).preview.playing, false);

  // Another song chosen and this one again: its stems are kept, so none is fetched again and
  // Listen hears them alone.
  const other = (await call(page, "open_files", { paths: [writeWav(path.join(tempDir(), "other.wav"), 6)] })).ok[0].hash;
  // Each stem comes in pieces; its first piece tells that it was fetched.
  const fetched = () => sent.filter((m) => m.cmd === "stem_audio" && !m.args.first).map((m) => m.args.hash + ":" + m.args.name);
  assert.deepEqual(fetched(), STEMS.map((n) => hash + ":" + n));
  for (const h of [other, hash]) {
    await page.locator(`[data-testid="song"][data-hash="${h}"]`).click();
    await until(page, (x) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === x && s.song?.analysis; }, h, 90000);
  }
  await until(page, () => document.querySelector('[data-testid="solo-state"]')?.dataset.state === "ready");
  await page.keyboard.press("Space");
  await until(page, () => (window.__TAVRIK_STORE__.getState().preview.heard ?? []).length > 0, null);
  assert.deepEqual((await state(page)).preview.heard, heard);
  assert.equal(fetched().length, 6);
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);

  // The stems file moved away: a fresh page offers the split again. Moved back, the next Listen asks
  // for the stems state again and hears the stems, with no split pressed.
  const file = path.join(program.dataDir, "stems", `${hash}.stm`);
  renameSync(file, file + ".away");
  await page.reload();
  await until(page, () => document.querySelector('[data-testid="solo-state"]')?.dataset.state === "make", null);
  renameSync(file + ".away", file);
  await page.keyboard.press("Space");
  await until(page, () => (window.__TAVRIK_STORE__.getState().preview.heard ?? []).length > 0, null);
  assert.deepEqual((await state(page)).preview.heard, heard);
  assert.equal(await solo.getAttribute("data-state"), "heard");
  await page.keyboard.press("Space");
});
