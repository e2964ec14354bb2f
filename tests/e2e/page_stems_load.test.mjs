// A split whose audio does not come: the solo bar says so and the whole song
// plays; the next Listen asks for the stems again.
// stem_audio fails in the page's socket, between the page and the program.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, browser, finish, needCommands, run, shot, SKIP, startProgram, until } from "./harness.mjs";
import { openSong, state } from "./workspace.mjs";

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");

await run("page stems load test", async () => {
  if (!existsSync(model)) {
    console.log("skipped: the test separation model is not built");
    await finish(SKIP);
  }
  const program = await startProgram({ env: { TAVRIK_MODEL: model } });
  const { page } = await browser();
  let failing = true;
  let asked = 0;
  await page.routeWebSocket(/\/ws/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const msg = typeof m === "string" ? JSON.parse(m) : null;
      if (msg?.cmd === "stem_audio") {
        asked += 1;
        if (failing) return ws.send(JSON.stringify({ err: "bad stems file", id: msg.id }));
      }
      server.send(m);
    });
    server.onMessage((m) => ws.send(m));
  });
  await page.goto(program.url);
  await page.waitForSelector('[data-testid="app"]');
  await needCommands(page, ["stems_make", "stems_status"]);
  const { hash } = await openSong(page, { seconds: 20 });
  await until(page, () => document.querySelector('[data-testid="solo-state"]')?.dataset.state === "make");
  await page.getByTestId("solo-make").click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().stems[h]?.state === "ready", hash, 300000);

  await page.keyboard.press("Space");
  await until(page, () => document.querySelector('[data-testid="solo-state"]').dataset.state === "loadError");
  const solo = page.getByTestId("solo-state");
  assert.match(await solo.innerText(), /^Không tải được bản tách: bad stems file/);
  // The whole song plays (its start may come after the failure on a busy machine).
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing === true, null, 60000);
  const s = await state(page);
  assert.deepEqual(s.preview.heard, []);
  await shot(page, "load-failed");
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing === false, null, 60000);
  await page.keyboard.press("Home");  // the next Listen plays the whole song again
  const before = asked;

  failing = false;
  await page.keyboard.press("Space");
  // The next Listen asks for the split again, and its failure note goes.
  const deadline = Date.now() + 120000;
  while (asked <= before && Date.now() < deadline) await page.waitForTimeout(100);
  assert.ok(asked > before, "the stems were asked for again");
  await until(page, () => window.__TAVRIK_STORE__.getState().stemsLoadError === null, null, 60000);
  assert.notEqual(await solo.getAttribute("data-state"), "loadError");
  await page.keyboard.press("Space");
});
