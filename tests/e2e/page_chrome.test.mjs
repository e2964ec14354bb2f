// The window chrome in the browser: the UI size by keys (CSS zoom without a
// window), kept over a reload; the automatic size; the splitter.
import assert from "node:assert/strict";
import { call, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

const ui = (page) => page.evaluate(() => window.__TAVRIK_UI__.get());
const barHeight = (page) => page.getByTestId("topbar").evaluate((el) => el.getBoundingClientRect().height);

await run("page chrome test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await until(page, () => window.__TAVRIK_STORE__.getState().ui.w);
  assert.deepEqual(await ui(page), { scale: 1, user: 1, auto: true, dprHasZoom: true });
  const h0 = await barHeight(page);

  // Ctrl+= twice, Ctrl+- once: 1.1; the page zooms itself.
  await page.locator('[data-testid="centre"]').click();
  for (const k of ["Control+Equal", "Control+Equal", "Control+Minus"]) await page.keyboard.press(k);
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1.1);
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "1.1");
  assert.ok(Math.abs((await barHeight(page)) - h0 * 1.1) < 1, `${await barHeight(page)} vs ${h0}`);
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrik.uiUser")), "1.1");
  await shot(page, "ui-bigger");

  // A reload keeps the user's size.
  await page.reload();
  await until(page, () => window.__TAVRIK_UI__?.get().scale === 1.1);
  assert.deepEqual((await ui(page)).user, 1.1);

  // Ctrl+0 fits the window again; a window twice the base size doubles it; off, only the user's factor counts.
  await page.keyboard.press("Control+Digit0");
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);
  await page.setViewportSize({ width: 2960, height: 1840 });
  await until(page, () => window.__TAVRIK_UI__.get().scale === 2);
  await page.evaluate(() => window.__TAVRIK_UI__.setAuto(false));
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);
  await page.evaluate(() => window.__TAVRIK_UI__.reset());
  await page.setViewportSize({ width: 1480, height: 920 });
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);

  // The splitter: dragged up, the lower panel grows and is kept; not past its maximum; a double-click resets it.
  const split = page.getByTestId("hsplit");
  const box = await split.boundingBox();
  const lowerBefore = await page.getByTestId("lower-panel").evaluate((el) => el.getBoundingClientRect().height);
  await page.mouse.move(box.x + 200, box.y + 3);
  await page.mouse.down();
  await page.mouse.move(box.x + 200, box.y - 97, { steps: 5 });
  await page.mouse.up();
  const grown = await page.evaluate(() => window.__TAVRIK_STORE__.getState().lowerH);
  assert.equal(grown, Math.round(lowerBefore + 100));
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrik.lowerH")), String(grown));
  await shot(page, "splitter-up");
  await page.mouse.move(box.x + 200, box.y - 97);
  await page.mouse.down();
  await page.mouse.move(box.x + 200, 0, { steps: 5 });
  await page.mouse.up();
  const max = await page.evaluate(() => window.__TAVRIK_STORE__.getState().lowerH);
  const centre = await page.getByTestId("centre").evaluate((el) => el.clientHeight);
  assert.equal(max, Math.max(120, Math.floor(centre - 7 - 200)));
  // A smaller window lowers a height that no longer fits.
  await page.setViewportSize({ width: 1480, height: 700 });
  await page.evaluate(() => window.__TAVRIK_UI__.setAuto(false));
  await until(page, (m) => window.__TAVRIK_STORE__.getState().lowerH < m, max);
  await page.getByTestId("hsplit").dblclick();
  await until(page, () => window.__TAVRIK_STORE__.getState().lowerH === null);
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrik.lowerH")), null);

  // With a song of 16 pads, the view and solo bars and a header that wraps, the splitter at the top
  // leaves the timeline its minimum at 100 % and 110 %; more lanes turned on take their room back.
  await page.setViewportSize({ width: 1480, height: 920 });
  await page.evaluate(() => window.__TAVRIK_UI__.reset());
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);
  await openSong(page, { seconds: 30 });
  while ((await page.getByTestId("pad-add").count()) > 0) await page.getByTestId("pad-add").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().song.doc.pads.length === 16);
  assert.equal(await page.getByTestId("solobar").count(), 1);
  const enabled = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.doc.pads.filter((p) => p.enabled).length);
  const canvasH = () => page.getByTestId("wave").evaluate((el) => el.offsetHeight);
  const minFor = (lanes) => 72 + 14 * lanes + 13 + 24 + 10 * enabled;
  const toTop = async () => {
    const b = await page.getByTestId("hsplit").boundingBox();
    await page.mouse.move(b.x + 200, b.y + 3);
    await page.mouse.down();
    await page.mouse.move(b.x + 200, 1, { steps: 6 });
    await page.mouse.up();
  };
  const keepsMin = async (lanes, what) => {
    const m = minFor(lanes);
    // The canvas follows the panel a frame later.
    await until(page, (m) => { const h = document.querySelector('[data-testid="wave"]').offsetHeight; return h >= m && h <= m + 4; }, m).catch(() => {});
    const h = await canvasH();
    assert.ok(h >= m && h <= m + 4, `${what}: canvas ${h} px, minimum ${m} px`);
  };
  const lanes0 = await page.evaluate(() => window.__TAVRIK_STORE__.getState().s.settings.showLanes.length);
  await toTop();
  await keepsMin(lanes0, "100 %, the lanes shown at first");
  await shot(page, "splitter-top-song");
  const all = ["accent", "hit", "kick", "snare", "clap", "hat", "bass", "vocal"];
  await call(page, "set_settings", { patch: { showLanes: all } });
  await until(page, () => window.__TAVRIK_STORE__.getState().s.settings.showLanes.length === 8);
  await keepsMin(8, "lanes turned on");
  await page.getByTestId("song-head").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+Equal");
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1.1);
  await toTop();
  await keepsMin(8, "110 %");
  await shot(page, "splitter-top-song-110");
});
