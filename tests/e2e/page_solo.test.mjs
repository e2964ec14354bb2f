// The solo bar without stems: following the pads wants their stems, the
// split button asks for them, and listening with a solo chosen still plays
// the whole song (nothing is heard alone without stems).
import assert from "node:assert/strict";
import { openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

await run("page solo test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await openSong(page, { seconds: 30 });
  const bar = page.getByTestId("solobar");
  await bar.waitFor();
  const solo = page.getByTestId("solo-state");
  const kind = await solo.getAttribute("data-state");
  assert.ok(["make", "none", "error", "noModel"].includes(kind), kind);
  const heard = await page.evaluate(() => window.__TAVRIK_PREVIEW__.heard());
  const follow = (await state(page)).settings?.listenPads !== false;
  if (follow && kind === "make") {
    assert.ok(heard.length > 0);
    for (const s of heard) assert.match(await page.getByTestId("solo-" + s).getAttribute("class"), /lit/);
    await page.getByTestId("solo-make").click();
    await sleep(500);
  }
  await shot(page, "solo-none");

  // A stem chosen by hand while no stems exist: the whole song plays.
  await page.getByTestId("solo-vocals").click();
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing);
  await until(page, () => window.__TAVRIK_PREVIEW__.ticks.length > 0);
  const st = await state(page);
  assert.deepEqual(st.preview.heard, []);
  await page.keyboard.press("Space");
  assert.equal((await state(page)).preview.playing, false);
  await shot(page, "solo-whole-song");
});
