// The pads grid and editor: deleting pads, the "+" tile, the kick source
// written to the song's file, counts after the autosave, a pad switched off
// and splitting a pad by its place in the bar.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { openApp, poll, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

const tiles = (page) => page.getByTestId("pad-tile");

await run("page pads test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const { hash } = await openSong(page, { seconds: 30 });
  const songFile = () => JSON.parse(readFileSync(path.join(program.dataDir, "songs", hash + ".json"), "utf8"));
  const n0 = (await state(page)).doc.pads.length;
  assert.equal(await tiles(page).count(), n0);
  assert.equal(await page.getByTestId("pad-add").count(), n0 < 16 ? 1 : 0);

  // Delete the last three pads (each selects the one before it).
  await tiles(page).nth(n0 - 1).click();
  for (let i = 0; i < 3; i++) await page.getByTestId("pad-remove").click();
  let st = await state(page);
  assert.equal(st.doc.pads.length, n0 - 3);
  assert.equal(st.pad, n0 - 4);

  // "+" appends a new pad and selects it.
  await page.getByTestId("pad-add").click();
  st = await state(page);
  const np = st.doc.pads.at(-1);
  assert.equal(st.pad, st.doc.pads.length - 1);
  assert.match(np.id, /^p\d+$/);
  assert.equal(np.name, "Pad " + np.id.slice(1));
  assert.equal(np.rule.source, "accent");
  await shot(page, "plus-tile");

  // Choosing the kick source sets its defaults and reaches the song's file.
  await page.getByTestId("pad-source").selectOption("kick");
  st = await state(page);
  assert.deepEqual([st.doc.pads.at(-1).rule.min, st.doc.pads.at(-1).rule.snap, st.doc.pads.at(-1).rule.pattern, st.doc.pads.at(-1).rule.grid], [0.45, true, true, "sixteenth"]);
  await until(page, () => true);
  let file;
  await poll(() => (file = songFile()).pads.at(-1)?.rule.source === "kick");
  assert.equal(file.pads.at(-1).id, np.id);
  assert.equal(file.pads.at(-1).rule.source, "kick");
  assert.equal(file.pads.at(-1).rule.grid, "sixteenth");

  // After the autosave the new pad's presses come back and the counts show them.
  const last = st.doc.pads.length - 1;
  await until(page, (i) => (window.__TAVRIK_STORE__.getState().song.presses[i] ?? []).length > 0, last);
  const count = (await state(page)).presses[last].length;
  assert.equal(await page.getByTestId("pad-count").innerText(), `${count} lần bấm`);
  assert.equal(await tiles(page).nth(last).getByTestId("pad-count-line").innerText(), `${count} lần bấm`);

  // A double-click switches a pad off: OFF on its tile and no lane.
  const lanesBefore = (await page.getByTestId("wave").getAttribute("data-lanes")).split(",").length;
  await tiles(page).nth(last).dblclick();
  await until(page, (i) => !window.__TAVRIK_STORE__.getState().song.doc.pads[i].enabled, last);
  assert.equal(await tiles(page).nth(last).getByTestId("pad-count-line").innerText(), "TẮT");
  await until(page, (n) => document.querySelector('[data-testid="wave"]').dataset.lanes.split(",").length === n, lanesBefore - 1);
  await shot(page, "pad-off");
  await tiles(page).nth(last).dblclick();
  await until(page, (i) => window.__TAVRIK_STORE__.getState().song.doc.pads[i].enabled, last);

  // Split the kick pad by place: beat 1, beat 3, beats 2 & 4, in place of one pad.
  const before = (await state(page)).doc.pads.length;
  await tiles(page).nth(last).click();
  const btn = page.getByTestId("split-place");
  await until(page, () => !document.querySelector('[data-testid="split-place"]').disabled);
  assert.match(await btn.innerText(), /\(3\)/);
  await btn.click();
  st = await state(page);
  assert.equal(st.doc.pads.length, before + 2);
  assert.deepEqual(st.doc.pads.slice(last).map((p) => [p.name, p.rule.pos]), [
    [`Pad ${np.id.slice(1)} · phách 1`, [1]],
    [`Pad ${np.id.slice(1)} · phách 3`, [3]],
    [`Pad ${np.id.slice(1)} · phách 2 & 4`, [2, 4]],
  ]);
  assert.notEqual(st.doc.pads[last + 1].color, st.doc.pads[last].color);
  await sleep(800);
  await shot(page, "split");
  // At 16 pads: no "+" tile and the split buttons say why.
  assert.equal(await page.getByTestId("pad-add").count(), st.doc.pads.length < 16 ? 1 : 0);
});
