// What the page says of itself where it could stay silent: presses pasted past
// a shorter song's end are counted out, a song listed in error shows no tempo
// (in its header or its list row), cannot be heard and its tempo cannot be
// changed, a pad tile names its pad in a tooltip, and the shortcuts list says
// that Tab is the next-press key.
import assert from "node:assert/strict";
import { copyFileSync } from "node:fs";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

const store = (page, fn, arg) => page.evaluate(fn, arg);

await run("page hints test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await call(page, "set_settings", { patch: { lang: "en" } });
  await until(page, () => document.documentElement.lang === "en");
  const long = await openSong(page, { seconds: 20, name: "long.wav" });

  // A pad whose name is longer than its tile; its presses by hand at 2, 4 … 18 s.
  const doc = await store(page, () => window.__TAVRIK_STORE__.getState().song.doc);
  const name = "A pad with a name far longer than its tile";
  doc.pads = [{ ...doc.pads[0], name, enabled: true, rule: { source: "manual", added: [2, 4, 6, 8, 10, 12, 14, 16, 18] } }];
  assert.equal((await call(page, "save_song", { doc })).ok.ok, true);
  await until(page, (n) => window.__TAVRIK_STORE__.getState().song?.presses?.[0]?.length === n, 9);
  const tile = page.getByTestId("pad-tile").first().locator(".ws-tile-name");
  assert.equal(await tile.getAttribute("title"), name);

  // The nine presses copied, then pasted at 13 s of the same 20 s song: four land, five fall past its end.
  await page.getByTestId("pad-tile").first().click();
  await page.getByTestId("wave").click({ position: { x: 300, y: 20 } });
  await page.keyboard.press("Control+A");
  await until(page, () => window.__TAVRIK_STORE__.getState().sel.length === 9);
  await page.keyboard.press("Control+C");
  await store(page, () => window.__TAVRIK_STORE__.setState({ cursor: 13, sel: [] }));
  await page.keyboard.press("Control+V");
  const said = await until(page, () => document.querySelector('[data-testid="song-msg"]')?.textContent);
  assert.equal(said, "5 of the 9 presses fell past the song's end and were not pasted.");
  await shot(page, "pasted-past-end");

  // Another song's bytes over this song's file: listed in error, no BPM or grid chip, ▶ Listen off.
  const other = writeWav(path.join(tempDir(), "other.wav"), 9, 90);
  const opened = (await call(page, "open_files", { paths: [other] })).ok[0].hash;
  await until(page, (h) => window.__TAVRIK_STORE__.getState().s?.songs?.find((s) => s.hash === h)?.status?.state === "ready", opened);
  await page.locator(`[data-testid="song"][data-hash="${long.hash}"]`).click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().song?.doc?.hash === h && !!document.querySelector('[data-testid="song-bpm"]'), long.hash);
  assert.equal(await page.getByTestId("listen").isEnabled(), true);
  copyFileSync(other, long.wav);
  await until(page, (h) => document.querySelector(`[data-testid="song"][data-hash="${h}"] [data-testid="song-state"]`)?.textContent?.startsWith("Error"), long.hash);
  await until(page, () => !document.querySelector('[data-testid="song-bpm"]'));
  assert.equal(await page.getByTestId("tempo-chip").count(), 0);
  assert.equal(await page.getByTestId("listen").isDisabled(), true);
  // Nor in its list row, and its tempo cannot be halved, doubled or set.
  const row = page.locator(`[data-testid="song"][data-hash="${long.hash}"] .line2`);
  assert.doesNotMatch(await row.innerText(), /BPM/);
  for (const id of ["bpm-half", "bpm-double", "bpm-set"]) assert.equal(await page.getByTestId(id).isDisabled(), true, id);
  await page.getByTestId("wave").click({ position: { x: 300, y: 20 } });
  await page.keyboard.press("Space");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await store(page, () => window.__TAVRIK_STORE__.getState().preview.playing), false);
  await shot(page, "listed-in-error");

  // The shortcuts list says what Tab does instead of moving between buttons.
  await page.getByTestId("keys-btn").click();
  assert.equal(await page.getByTestId("keys-tab-note").innerText(),
    "Tab is the key of the next press, so outside text fields and dialogs Tab does not move between buttons: reach them with the mouse.");
  await shot(page, "keys-tab-note");
});
