// Pad sets: "classic" replaces the pads with fresh ids after the old ones,
// "add" appends only the layers the song lacks and stops at 16, and the tile
// counts follow the presses the engine computes after the autosave.
import assert from "node:assert/strict";
import { needCommands, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, state } from "./workspace.mjs";

await run("page pad sets test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await needCommands(page, ["pad_preset", "get_presses"]);
  await openSong(page, { seconds: 30 });
  const old = (await state(page)).doc.pads.map((p) => p.id);

  await page.getByTestId("pad-sets").selectOption("classic");
  await until(page, () => window.__TAVRIK_STORE__.getState().song.doc.pads.length === 8);
  let st = await state(page);
  assert.ok(st.doc.pads.every((p) => !old.includes(p.id)), "fresh ids after the old ones");
  assert.equal(await page.getByTestId("pad-sets").inputValue(), "");
  assert.equal(st.pad, 0);

  // The counts after the autosave are the engine's presses.
  await until(page, () => {
    const s = window.__TAVRIK_STORE__.getState().song;
    return s.presses.length === s.doc.pads.length;
  });
  st = await state(page);
  const lines = await page.getByTestId("pad-count-line").allInnerTexts();
  st.doc.pads.forEach((p, i) => assert.equal(lines[i], p.enabled ? `${st.presses[i].length} lần bấm` : "TẮT"));
  await shot(page, "classic");

  // "add" takes the layers the song lacks, up to 16.
  await page.getByTestId("pad-sets").selectOption("add");
  await until(page, () => window.__TAVRIK_STORE__.getState().song.doc.pads.length > 8);
  st = await state(page);
  assert.ok(st.doc.pads.length <= 16);
  const sig = st.doc.pads.map((p) => (p.rule.source === "phrase" ? `phrase/${p.rule.bars}` : p.rule.source));
  assert.equal(new Set(sig.slice(8)).size, sig.length - 8, "no layer twice among the added");
  if (st.doc.pads.length === 16) {
    assert.equal(await page.getByTestId("pad-add").count(), 0);
    assert.equal(await page.locator('[data-testid="pad-sets"] option[value="add"]').isDisabled(), true);
  }
  await shot(page, "added");
});
