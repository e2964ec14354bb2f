// The workspace's settings: analysis lanes ticked in the pop-up are saved in
// the settings and drawn, and listening with clicks off sounds no click
// while the engine is still told the position.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { needCommands, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state, waveData } from "./workspace.mjs";

await run("page settings and lanes test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await needCommands(page, ["set_settings", "get_state"]);
  await openSong(page, { seconds: 30 });
  const top0 = Number((await waveData(page)).pads.split(",")[0]);
  const shown0 = (await state(page)).settings.showLanes;

  await page.getByTestId("lanes-btn").click();
  await page.getByTestId("lanes-pop").waitFor();
  const id = ["vocal", "bass", "accent"].find((l) => !shown0.includes(l));
  await page.getByTestId("lane-" + id).click();
  await until(page, (l) => window.__TAVRIK_STORE__.getState().s.settings.showLanes.includes(l), id);
  // The lane takes its 14 px from the waveform: the pad lanes stay where they were.
  await until(page, (n) => document.querySelector('[data-testid="lanes-btn"]').textContent.includes(`${n}/8`), shown0.length + 1);
  assert.equal(Number((await waveData(page)).pads.split(",")[0]), top0);
  const file = JSON.parse(readFileSync(path.join(program.dataDir, "settings.json"), "utf8"));
  assert.ok(file.showLanes.includes(id), JSON.stringify(file.showLanes));
  assert.match(await page.getByTestId("lanes-btn").innerText(), new RegExp(`${shown0.length + 1}/8`));
  await shot(page, "lane-added");
  await page.mouse.click(10, 10);
  await page.getByTestId("lanes-pop").waitFor({ state: "detached" });

  // Clicks off: no tick while playing.
  await page.getByTestId("listen-click").locator("input").uncheck();
  await until(page, () => window.__TAVRIK_STORE__.getState().s.settings.previewClick === false);
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing);
  await sleep(1500);
  assert.equal(await page.evaluate(() => window.__TAVRIK_PREVIEW__.ticks.length), 0);
  await until(page, () => window.__TAVRIK_STORE__.getState().log.some((r) => r.live));
  await page.keyboard.press("Space");
  await shot(page, "clicks-off");
});
