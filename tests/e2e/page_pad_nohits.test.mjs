// A drum pad that presses nothing because the analysis found none of its hits
// says so on its tile, where a count of 0 alone would read as a rule set too
// tight: on a song of kicks and hats, the snare and clap tiles say that the
// song has none, in Vietnamese and in English; the kick tile counts its presses.
import assert from "node:assert/strict";
import { call, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong } from "./workspace.mjs";

// Each tile's pad source, hit kinds found for it, and count line.
const tiles = (page) =>
  page.evaluate(() => {
    const s = window.__TAVRIK_STORE__.getState();
    const kinds = new Set(s.song.analysis.hits.map((h) => h.kind));
    return [...document.querySelectorAll('[data-testid="pad-tile"]')].map((el, i) => {
      const pad = s.song.doc.pads[i];
      return { source: pad.rule.source, on: pad.enabled, presses: s.song.presses[i]?.length ?? 0,
        found: [...kinds].filter((k) => ({ snareonly: "snare" })[pad.rule.source] === k || k === pad.rule.source),
        line: el.querySelector('[data-testid="pad-count-line"]').textContent };
    });
  });

await run("page pad no hits test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await openSong(page, { seconds: 30 });
  const vi = await tiles(page);
  const of = (list, source) => list.find((x) => x.source === source && x.on);
  assert.ok(of(vi, "kick").presses > 0, JSON.stringify(vi));
  assert.equal(of(vi, "kick").line, `${of(vi, "kick").presses} lần bấm`);
  assert.deepEqual([of(vi, "snareonly").found, of(vi, "clap").found], [[], []], "the fixture's analysis found snares or claps");
  assert.equal(of(vi, "snareonly").line, "Bài không thấy tiếng snare nào");
  assert.equal(of(vi, "clap").line, "Bài không thấy tiếng clap nào");
  assert.match(await page.locator('[data-testid="pad-count-line"].warn').first().textContent(), /^Bài không thấy/);
  const grid = await page.getByTestId("pads-grid").boundingBox();
  await shot(page, "tiles-vi", grid);

  await call(page, "set_settings", { patch: { lang: "en" } });
  await until(page, () => document.documentElement.lang === "en");
  const en = await tiles(page);
  assert.equal(of(en, "snareonly").line, "No snares found in the song");
  assert.equal(of(en, "clap").line, "No claps found in the song");
  assert.equal(of(en, "kick").line, `${of(en, "kick").presses} presses`);
  await shot(page, "tiles-en", grid);
});
