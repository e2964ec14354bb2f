// The song area and the pad editor at every UI scale (CSS zoom without a
// window): in a 1480 × 920 window from 100 % to the largest size, and at the
// window's minimum size, the timeline keeps its pad lanes in view and the pad
// editor's fields and colours stay inside the window with no sideways scroll.
// With 16 pads and four analysis lanes, ▶ Listen stays in view at every step,
// the analysis lanes give way before the pad lanes, and a row that scrolls
// is marked.
import assert from "node:assert/strict";
import { call, openApp, poll, run, shot, startProgram, until } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

const PADS_ON = 4;

// What the user sees now, in the page's layout px: the part of the canvas in
// view, the pad lanes in it, and the editor controls that leave the editor or the window.
const look = (page) =>
  page.evaluate(() => {
    const q = (id) => document.querySelector(`[data-testid="${id}"]`);
    const zoom = window.__TAVRIK_UI__.get().scale;
    const wave = q("wave").getBoundingClientRect();
    const area = q("song-area").getBoundingClientRect();
    const top = Math.max(area.top, wave.top, 0);
    const bottom = Math.min(area.bottom, wave.bottom, innerHeight);
    const shown = [(top - wave.top) / zoom, (bottom - wave.top) / zoom];
    const lanes = (q("wave").dataset.lanes || "").split(",").filter(Boolean).map((l) => l.split(":").map(Number));
    // A lane at its 10 px minimum may come out a pixel short: the canvas takes whole pixels of its zoomed box.
    const lanesOut = lanes.filter(([, y, h]) => h < 9 || y < shown[0] - 0.5 || y + h > shown[1] + 0.5);
    const editor = q("pad-editor");
    const box = editor.getBoundingClientRect();
    const controls = ["pad-name", ...Array.from({ length: 8 }, (_, i) => `pad-color-${i + 1}`), "pad-on"];
    const cut = controls.filter((id) => {
      const b = q(id).getBoundingClientRect();
      return b.left < box.left - 0.5 || b.right > box.right + 0.5 || b.right > innerWidth + 0.5;
    });
    const sideways = editor.scrollWidth > editor.clientWidth || document.documentElement.scrollWidth > innerWidth;
    // The rows above the timeline give way only once the lower panel is down to its minimum.
    const lowerPx = q("lower-panel").offsetHeight;
    const rows = Array.from(q("song-area").firstElementChild.children).filter((r) => r.dataset.testid !== "wave-area");
    const rowsCut = lowerPx > 121 && rows.some((r) => r.scrollHeight > r.clientHeight + 1);
    return { zoom, shownPx: Math.round(shown[1] - shown[0]), lanes: lanes.length, lanesOut, cut, sideways, lowerPx, rowsCut };
  });

// ▶ Listen, the lanes and the rows above the timeline, as the user sees them.
const crowded = (page) =>
  page.evaluate(() => {
    const q = (id) => document.querySelector(`[data-testid="${id}"]`);
    const zoom = window.__TAVRIK_UI__.get().scale;
    const within = (b, o) => b.top >= o.top - 0.5 && b.bottom <= o.bottom + 0.5 && b.left >= o.left - 0.5 && b.right <= o.right + 0.5;
    const screen = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    const listen = q("listen").getBoundingClientRect();
    const hit = document.elementFromPoint(listen.x + listen.width / 2, listen.y + listen.height / 2);
    const listenShown = [q("song-head"), q("song-area")].every((el) => within(listen, el.getBoundingClientRect())) &&
      within(listen, screen) && q("listen").contains(hit);
    const wave = q("wave");
    const w = wave.getBoundingClientRect();
    const area = q("song-area").getBoundingClientRect();
    const shown = [(Math.max(area.top, w.top, 0) - w.top) / zoom, (Math.min(area.bottom, w.bottom, innerHeight) - w.top) / zoom];
    const lanes = (wave.dataset.lanes || "").split(",").filter(Boolean).map((l) => l.split(":").map(Number));
    const padLanesOut = lanes.filter(([, y, h]) => h < 9 || y < shown[0] - 0.5 || y + h > shown[1] + 0.5).length;
    const rows = Array.from(q("song-area").firstElementChild.children).filter((r) => r.dataset.testid !== "wave-area")
      .map((r) => ({ row: r.dataset.testid || r.className, over: r.scrollHeight > r.clientHeight + 1, marked: r.dataset.more === "1" }));
    return { zoom, listenShown, padLanes: lanes.length, padLanesOut, analysisLanes: Number(wave.dataset.analysisLanes), rows };
  });

await run("page scale test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await until(page, () => window.__TAVRIK_STORE__.getState().ui.w);
  await openSong(page, { seconds: 30 });
  // A song with four pads on and no analysis lanes: the timeline's minimum is its overview, wave and four lanes.
  await call(page, "set_settings", { patch: { showLanes: [] } });
  await until(page, () => window.__TAVRIK_STORE__.getState().s.settings.showLanes.length === 0);
  const tiles = page.getByTestId("pad-tile");
  for (let i = 0; ; i++) {
    const on = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.doc.pads.filter((p) => p.enabled).length);
    if (on <= PADS_ON) break;
    await tiles.nth(i).click();
    if (await page.getByTestId("pad-on").isChecked()) await page.getByTestId("pad-on").uncheck();
  }
  await tiles.first().click();
  await until(page, (n) => document.querySelector('[data-testid="wave"]').dataset.lanes.split(",").length === n, PADS_ON);

  const fits = async (what) => {
    // The canvas and its data follow the layout a frame or two later.
    const ok = (r) => r.lanes === PADS_ON && !r.lanesOut.length && !r.cut.length && !r.sideways && !r.rowsCut;
    const r = await poll(async () => { const r = await look(page); return ok(r) && r; }, 3000) || (await look(page));
    assert.ok(ok(r), `${what}: ${JSON.stringify(r)}`);
    return r;
  };

  await fits("100 %");
  await shot(page, "scale-100");
  // Ctrl+= step by step up to the largest size.
  const seen = [];
  for (;;) {
    const before = (await look(page)).zoom;
    await page.getByTestId("song-head").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+Equal");
    const zoom = await poll(() => page.evaluate((z) => window.__TAVRIK_UI__.get().scale !== z && window.__TAVRIK_UI__.get().scale, before), 3000);
    if (!zoom) break;
    seen.push(zoom);
    await fits(`${Math.round(zoom * 100)} %`);
  }
  assert.deepEqual(seen, [1.1, 1.21, 1.331, 1.464, 1.61, 1.771, 1.8]);
  await shot(page, "scale-180");
  // The lanes pop-up opens whole over the timeline from the view bar that gave way.
  await page.getByTestId("lanes-btn").click();
  await page.getByTestId("lanes-pop").waitFor();
  const hidden = await page.getByTestId("lanes-pop").evaluate((pop) =>
    Array.from(pop.querySelectorAll("input")).filter((box) => {
      const b = box.getBoundingClientRect();
      return !pop.contains(document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2));
    }).length);
  assert.equal(hidden, 0, "lanes hidden under the pop-up's edge");
  await shot(page, "scale-180-lanes");
  await page.getByTestId("lanes-btn").click();
  await page.getByTestId("lanes-pop").waitFor({ state: "detached" });

  // The window's smallest size: fitted to the window, and at the user's 100 % without fitting.
  await page.evaluate(() => window.__TAVRIK_UI__.reset());
  await page.setViewportSize({ width: 880, height: 560 });
  await until(page, () => window.__TAVRIK_UI__.get().scale < 0.6);
  await fits("880 × 560, fitted");
  await page.evaluate(() => window.__TAVRIK_UI__.setAuto(false));
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);
  await fits("880 × 560 at 100 %");
  await shot(page, "min-window-100");

  // 16 pads on and four analysis lanes in a 1480 × 920 window, at every Ctrl+= step.
  await page.setViewportSize({ width: 1480, height: 920 });
  await page.evaluate(() => window.__TAVRIK_UI__.reset());
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);
  const doc = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.doc);
  doc.pads = Array.from({ length: 16 }, (_, i) => ({ ...doc.pads[0], id: `p${i + 1}`, name: `Pad ${i + 1}`, enabled: true }));
  assert.equal((await call(page, "save_song", { doc })).ok.ok, true);
  await call(page, "set_settings", { patch: { showLanes: ["accent", "kick", "snare", "hat"] } });
  await until(page, () => document.querySelector('[data-testid="wave"]').dataset.lanes.split(",").length === 16);
  // The lanes' setting can reach the page after the pads; the timeline lays it out in the next frame.
  await until(page, () => window.__TAVRIK_STORE__.getState().s.settings.showLanes.length === 4);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const steps = [];
  for (;;) {
    const want = (r) => r.listenShown && r.padLanes === 16 && (r.analysisLanes === 0 || r.padLanesOut === 0) &&
      r.rows.every((x) => x.over === x.marked);
    const r = await poll(async () => { const r = await crowded(page); return want(r) && r; }, 3000) || (await crowded(page));
    const pct = Math.round(r.zoom * 100);
    await shot(page, `crowded-${pct}`);
    assert.ok(want(r), `16 pads at ${pct} %: ${JSON.stringify(r)}`);
    steps.push([pct, r.analysisLanes]);
    const before = r.zoom;
    await page.getByTestId("song-head").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+Equal");
    if (!(await poll(() => page.evaluate((z) => window.__TAVRIK_UI__.get().scale !== z, before), 3000))) break;
  }
  assert.deepEqual(steps.map(([pct]) => pct), [100, 110, 121, 133, 146, 161, 177, 180]);
  // All four analysis lanes at 100 %; fewer, never more, as the scale grows.
  assert.equal(steps[0][1], 4);
  for (let i = 1; i < steps.length; i++) assert.ok(steps[i][1] <= steps[i - 1][1], JSON.stringify(steps));
});
