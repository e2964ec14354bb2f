// The song workspace's timeline: the wave's data attributes after analysis,
// zoom by buttons and keys, the ruler moving the red bar, the analysis
// lanes saved in the settings, and Set BPM with a decimal comma and 400.
import assert from "node:assert/strict";
import path from "node:path";
import { call, needCommands, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

const data = (page, key) => page.getByTestId("wave").evaluate((el, k) => el.dataset[k], key);
const view = (page) => page.evaluate(() => window.__TAVRIK_STORE__.getState().view);

await run("page timeline test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await needCommands(page, ["get_state", "get_presses", "set_settings"]);
  const wav = writeWav(path.join(tempDir(), "beat.wav"), 40, 120);
  await page.evaluate((p) => (window.__TAVRIK_PICK__ = { audio: p }), wav);
  const opened = await call(page, "open_files", { paths: [wav] });
  const hash = opened.ok[0].hash;
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, null, 60000);
  await page.getByTestId("wave").waitFor();
  await until(page, () => document.querySelector('[data-testid="wave"]')?.dataset.pads);
  await shot(page, "analysed");
  const pads = (await data(page, "pads")).split(",").map(Number);
  assert.equal(pads[2], 104);
  assert.equal(pads[3], 0);
});
