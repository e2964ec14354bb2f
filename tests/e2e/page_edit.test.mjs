// Editing presses on the timeline: Enter and B add (snapped, once), Delete
// removes, a drag moves (with its ghost), a box selects, copy and paste,
// duplicate, and undo and redo of those steps.
import assert from "node:assert/strict";
import { needCommands, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { lanePoint, openSong, sleep, state, waveData } from "./workspace.mjs";

const rule = async (page, pi) => (await state(page)).doc.pads[pi].rule;
const near = (a, b, tol = 0.0006) => Math.abs(a - b) < tol;

await run("page edit test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await needCommands(page, ["get_presses"]); // the moved presses come back with it
  await openSong(page, { seconds: 40 });
  const s0 = await state(page);
  const pi = s0.doc.pads.findIndex((p) => p.enabled && p.rule.source === "kick");
  assert.ok(pi >= 0 && pi < 9, "a kick pad among the first nine");
  await page.keyboard.press(String(pi + 1));
  assert.equal((await state(page)).pad, pi);
  const kicks = s0.presses[pi].map((p) => p.t);
  assert.ok(kicks.length > 20);

  // Enter between two kicks adds one hand-placed press on the sixteenth grid.
  const beats = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.analysis.beats.map((b) => b.t));
  const b = beats.findIndex((t) => t > 6);
  const want = beats[b] + (beats[b + 1] - beats[b]) / 2;
  const box = await page.getByTestId("wave").boundingBox();
  const [, , nameW, start, span] = (await waveData(page)).pads.split(",").map(Number);
  await page.mouse.click(box.x + nameW + ((want + 0.01 - start) / span) * (box.width - nameW), box.y + 40);
  await page.keyboard.press("Enter");
  let r = await rule(page, pi);
  assert.equal(r.added.length, 1);
  assert.ok(near(r.added[0], Math.round(want * 10000) / 10000), `${r.added[0]} vs ${want}`);
  assert.ok(near((await state(page)).sel[0].t, r.added[0]));
  await page.keyboard.press("b");
  assert.equal((await rule(page, pi)).added.length, 1, "a second add at the same place adds nothing");
  const added = r.added[0];
  await until(page, ([p, t]) => window.__TAVRIK_STORE__.getState().song.presses[p].some((x) => Math.abs(x.t - t) < 0.0005 && x.manual), [pi, added]);
  await shot(page, "added");

  // Delete takes the hand-placed press out of the added list again.
  await page.keyboard.press("Delete");
  r = await rule(page, pi);
  assert.deepEqual(r.added, []);
  assert.deepEqual((await state(page)).sel, []);
  await until(page, ([p, t]) => !window.__TAVRIK_STORE__.getState().song.presses[p].some((x) => Math.abs(x.t - t) < 0.0005), [pi, added]);

  // Drag an automatic kick by about a sixteenth: the ghost shows, the press moves.
  const k = kicks.find((t) => t > 3 && t < 20);
  const from = await lanePoint(page, pi, k);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const sixteenth = (beats[b + 1] - beats[b]) / 4;
  const dx = (sixteenth / span) * (box.width - nameW);
  await page.mouse.move(from.x + 10, from.y, { steps: 2 });
  await page.mouse.move(from.x + dx, from.y, { steps: 3 });
  const ghost = Number((await waveData(page)).ghost);
  assert.ok(Math.abs(ghost - sixteenth) < 0.02, `ghost ${ghost} vs ${sixteenth}`);
  await shot(page, "dragging");
  await page.mouse.up();
  // The canvas drops the ghost at its next frame, which a busy machine delays.
  await until(page, () => document.querySelector('[data-testid="wave"]').dataset.ghost === "");
  r = await rule(page, pi);
  assert.equal(r.removed.length, 1);
  assert.ok(near(r.removed[0], Math.round(k * 1000) / 1000, 0.0015));
  assert.equal(r.added.length, 1);
  assert.ok(Math.abs(r.added[0] - (k + ghost)) < 0.001);
  const moved = r.added[0];

  // Undo brings the press back; redo moves it again.
  await page.keyboard.press("Control+z");
  r = await rule(page, pi);
  assert.deepEqual([r.added, r.removed], [[], []]);
  await page.keyboard.press("Control+Shift+z");
  r = await rule(page, pi);
  assert.deepEqual(r.added, [moved]);
  await until(page, ([p, t]) => window.__TAVRIK_STORE__.getState().song.presses[p].some((x) => Math.abs(x.t - t) < 0.0005), [pi, moved]);

  // A box over the pad's lane, started between two kicks, selects the presses inside.
  const mid = (t) => { const i = kicks.findIndex((x) => x > t); return (kicks[i - 1] + kicks[i]) / 2; };
  const [ta, tz] = [mid(10), mid(14)];
  const a = await lanePoint(page, pi, ta);
  const z = await lanePoint(page, pi, tz);
  await page.mouse.move(a.x, a.y - 4);
  await page.mouse.down();
  await page.mouse.move(a.x + 20, a.y, { steps: 2 });
  await page.mouse.move(z.x, z.y + 4, { steps: 4 });
  await shot(page, "box");
  await page.mouse.up();
  const inBox = (await state(page)).presses[pi].filter((p) => p.t >= ta - 0.01 && p.t <= tz + 0.01).map((p) => `${pi}:${p.t.toFixed(3)}`);
  assert.ok(inBox.length >= 6);
  assert.equal((await waveData(page)).sel, inBox.join(","));
  assert.equal((await waveData(page)).selSig.split(":")[0], String(inBox.length));

  // Copy, then paste at 30 s: the copies land at 30 s + their offsets.
  const sel = (await state(page)).sel;
  await page.keyboard.press("Control+c");
  await page.mouse.click(box.x + nameW + ((30 - start) / span) * (box.width - nameW), box.y + 40);
  const at = (await state(page)).cursor;
  const before = (await rule(page, pi)).added.length;
  await page.keyboard.press("Control+v");
  r = await rule(page, pi);
  const t0 = Math.min(...sel.map((x) => x.t));
  const pasted = sel.map((x) => Math.round((at + x.t - t0) * 10000) / 10000);
  assert.equal((await state(page)).sel.length, sel.length);
  for (const p of pasted) assert.ok(r.added.some((x) => near(x, p)) || (await state(page)).presses[pi].some((x) => Math.abs(x.t - p) <= 0.01), String(p));
  assert.ok(r.added.length > before);

  // Duplicate the pasted presses: a whole number of beats after them.
  const n0 = r.added.length;
  await page.keyboard.press("Control+d");
  r = await rule(page, pi);
  assert.ok(r.added.length > n0, "duplicates added");
  await sleep(600);
  await shot(page, "pasted-duplicated");

  // Undo twice removes the duplicate and the paste.
  await page.keyboard.press("Control+z");
  await page.keyboard.press("Control+z");
  assert.equal((await rule(page, pi)).added.length, before);

  // A drag of 1.3 sixteenths ends on the sixteenth grid; with Alt it ends where it was let go.
  const grid = beats.flatMap((t, i) => (i + 1 < beats.length ? [0, 1, 2, 3].map((j) => t + (j * (beats[i + 1] - t)) / 4) : [t]));
  const offGrid = (t) => Math.min(...grid.map((g) => Math.abs(g - t)));
  const [, , , vStart, vSpan] = (await waveData(page)).pads.split(",").map(Number);
  const pxPerSec = (box.width - nameW) / vSpan;
  const taken = new Set();
  for (const alt of [false, true]) {
    const k2 = kicks.find((t) => t > vStart + 2 && t < vStart + vSpan - 3 && !taken.has(t) && offGrid(t) < 0.002
      && (s0.presses[pi] ?? []).every((o) => o.t === t || Math.abs(o.t - t) > 3 * sixteenth));
    taken.add(k2);
    const p = await lanePoint(page, pi, k2);
    const addedBefore = (await rule(page, pi)).added;
    await page.mouse.move(p.x, p.y);
    if (alt) await page.keyboard.down("Alt");
    await page.mouse.down();
    await page.mouse.move(p.x + 10, p.y, { steps: 2 });
    await page.mouse.move(p.x + 1.3 * sixteenth * pxPerSec, p.y, { steps: 3 });
    await page.mouse.up();
    if (alt) await page.keyboard.up("Alt");
    const landed = (await rule(page, pi)).added.filter((t) => !addedBefore.includes(t));
    assert.equal(landed.length, 1, `alt ${alt}: ${landed}`);
    const away = landed[0] - k2;
    if (!alt) {
      assert.ok(offGrid(landed[0]) < 0.001, `snapped drag ends ${offGrid(landed[0]).toFixed(4)} s off the grid`);
      assert.ok(Math.abs(away - sixteenth) < 0.002, `snapped to the nearest sixteenth: ${away} vs ${sixteenth}`);
    } else {
      assert.ok(Math.abs(away - 1.3 * sixteenth) < 1.5 / pxPerSec + 0.002, `free drag: ${away} vs ${1.3 * sixteenth}`);
      assert.ok(offGrid(landed[0]) > 0.2 * sixteenth, "a free drag leaves the grid");
    }
  }
});
