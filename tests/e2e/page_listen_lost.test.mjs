// A song's file gone while Listen plays it: the next part cannot be read, the
// page says so beside ▶ Listen in the page's language, and Listen stops once the
// sound it has runs out. The next Listen clears the word; another song chosen
// does too.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { call, longMp3, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

const LONG_MS = 300000;
// Over 15 minutes the page plays a song from its parts alone.
const MINUTES = 16;

await run("page listen lost test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const dir = tempDir();
  const file = longMp3(dir, "gone", MINUTES, 124, ["-ac", "1", "-ar", "22050", "-b:a", "48k"]);
  const [{ hash }, { hash: other }] = (await call(page, "open_files", { paths: [file, writeWav(path.join(dir, "other.wav"), 20)] })).ok;
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.status?.state === "ready" && !!s.song.analysis; }, hash, LONG_MS);
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
  assert.equal(await page.getByTestId("listen-error").count(), 0);

  rmSync(file);
  const said = page.getByTestId("listen-error");
  await said.waitFor({ timeout: LONG_MS });
  assert.equal(await said.textContent(), "Không tải được âm thanh: không có file hay thư mục đó — bấm ▶ Nghe thử để thử lại");
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing), true, "the sound it has plays on");
  await shot(page, "next-part-gone");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing, null, LONG_MS);
  assert.equal(await said.count(), 1, "still said once Listen stopped");
  await shot(page, "stopped");

  // Pressed again, it is asked again and fails at once: said again.
  await page.getByTestId("listen").click();
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.loading, null, LONG_MS);
  await said.waitFor({ timeout: LONG_MS });
  await page.locator(`[data-testid="song"][data-hash="${other}"]`).click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().hash === h, other, LONG_MS);
  assert.equal(await said.count(), 0, "another song chosen");
});
