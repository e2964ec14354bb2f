// A split whose audio does not come: the program stops answering while the
// page asks for the stems and then ends, as when it drops; the solo bar says
// so in the page's language and the whole song plays. With the program back
// at its address, the next Listen asks for the stems again and hears them
// alone. An 8 s song keeps the stems small.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, finish, needCommands, openApp, run, shot, SKIP, startProgram, until } from "./harness.mjs";
import { openSong, state } from "./workspace.mjs";

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const soloState = (page) => page.getByTestId("solo-state").getAttribute("data-state");
const playing = (page, on) => until(page, (o) => window.__TAVRIK_STORE__.getState().preview.playing === o, on, 60000);

await run("page stems load test", async () => {
  if (!existsSync(model)) {
    console.log("skipped: the test separation model is not built");
    await finish(SKIP);
  }
  const program = await startProgram({ env: { TAVRIK_MODEL: model } });
  const again = { TAVRIK_MODEL: model, TAVRIK_UI_PORT: String(new URL(program.base).port), TAVRIK_UI_TOKEN: program.token };
  const { page } = await openApp(program);
  await needCommands(page, ["stems_make", "stems_status"]);
  const { hash } = await openSong(page, { seconds: 8 });
  await until(page, () => document.querySelector('[data-testid="solo-state"]')?.dataset.state === "make");
  const wanted = await page.evaluate(() => window.__TAVRIK_PREVIEW__.heard());
  assert.ok(wanted.length > 0, "the pads that are on want stems");
  // A Listen before the split: the page keeps the song's sound, so a later Listen starts without the program.
  await page.keyboard.press("Space");
  await playing(page, true);
  await page.keyboard.press("Space");
  await playing(page, false);
  await page.getByTestId("solo-make").click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().stems[h]?.state === "ready", hash, 300000);

  // Listen while the program is frozen: the stems are asked for and no answer comes; then it ends.
  program.child.kill("SIGSTOP");
  await page.keyboard.press("Home");
  await page.keyboard.press("Space");
  await playing(page, true);
  program.child.kill("SIGKILL");
  await until(page, () => document.querySelector('[data-testid="solo-state"]').dataset.state === "loadError", null);
  assert.equal(await page.getByTestId("solo-state").innerText(),
    "Không tải được bản tách: mất kết nối với Tavrik — bấm ▶ Nghe thử để thử lại");
  assert.deepEqual((await state(page)).preview.heard, [], "the whole song plays");
  await page.getByTestId("connection-lost").waitFor();
  await shot(page, "load-failed");
  await page.keyboard.press("Space");
  await playing(page, false);

  // The program back at the same address: the page reconnects, and the next Listen hears the stems alone.
  await startProgram({ dataDir: program.dataDir, env: again });
  await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === null, null);
  await page.keyboard.press("Home");
  await page.keyboard.press("Space");
  await until(page, () => (window.__TAVRIK_STORE__.getState().preview.heard ?? []).length > 0, null, 60000);
  assert.deepEqual((await state(page)).preview.heard, wanted);
  assert.equal(await soloState(page), "heard");
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().stemsLoadError), null);
  await shot(page, "heard-again");
  await page.keyboard.press("Space");
});
