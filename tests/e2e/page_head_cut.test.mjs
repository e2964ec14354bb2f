// The song header at the large UI sizes: when it gives way to the timeline and
// shows its first line only, the row it cuts is shaded whole down to the
// orange line at its foot, so that no sliver of that row's chips shows above
// the line. Checked where the user would see it, point by point, at every
// size from 161 % up.
import assert from "node:assert/strict";
import { call, openApp, poll, run, shot, startProgram, until } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

// The header's controls cut by its foot whose cut part still shows: the point
// halfway up the part in view finds the control itself, not the shade.
const slivers = (page) =>
  page.evaluate(() => {
    const head = document.querySelector('[data-testid="song-head"]');
    const h = head.getBoundingClientRect();
    const foot = h.bottom;
    const found = [];
    for (const el of head.querySelectorAll("button, select, label, .ws-chip, .ws-bpm, .ws-shift > span")) {
      const b = el.getBoundingClientRect();
      if (!b.width || b.bottom <= foot + 0.5 || b.top >= foot - 1) continue;
      const top = Math.max(b.top, h.top);
      for (const y of [top + 0.5, (top + foot) / 2, foot - 3]) {
        if (y < top || y >= foot) continue;
        const hit = document.elementFromPoint(b.left + b.width / 2, y);
        if (hit && el.contains(hit)) {
          found.push(`${el.dataset.testid || el.className || el.tagName} ${Math.round(foot - b.top)} px shown`);
          break;
        }
      }
    }
    return { more: head.dataset.more === "1", found };
  });

await run("page head cut test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await until(page, () => window.__TAVRIK_STORE__.getState().ui.w);
  await openSong(page, { seconds: 30 });
  await call(page, "set_settings", { patch: { showLanes: [] } });
  let checked = 0;
  for (;;) {
    const before = await page.evaluate(() => window.__TAVRIK_UI__.get().scale);
    await page.getByTestId("song-head").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Control+Equal");
    const zoom = await poll(() => page.evaluate((z) => window.__TAVRIK_UI__.get().scale !== z && window.__TAVRIK_UI__.get().scale, before), 3000);
    if (!zoom) break;
    if (zoom < 1.6) continue;
    // The layout and its marks follow the zoom a frame or two later.
    const r = await poll(async () => { const r = await slivers(page); return r.more && !r.found.length && r; }, 3000) || (await slivers(page));
    const box = await page.getByTestId("song-head").boundingBox();
    await shot(page, `head-${Math.round(zoom * 100)}`, { x: box.x, y: box.y, width: box.width, height: box.height + 30 });
    assert.ok(r.more, `the header does not give way at ${Math.round(zoom * 100)} %`);
    assert.deepEqual(r.found, [], `slivers of the cut row at ${Math.round(zoom * 100)} %`);
    checked++;
  }
  assert.equal(checked, 3, "the sizes from 161 % up");
});
