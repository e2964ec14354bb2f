// Keys and notes that stay where they belong: Enter in each field of the pad
// editor (and of the press panel and the settings) commits that field and adds
// no press at the red bar; a pads file's error stays with its song, and a
// failed Open's goes as "saved" does; the system's error texts in the page's
// language, and the document's language with the page's.
import assert from "node:assert/strict";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { openSong, state } from "./workspace.mjs";

const osc = (id, address) => ({ id, kind: "osc", name: id, address, args: [{ type: "int", value: 1 }], upArgs: [],
  host: "127.0.0.1", port: 9, key: "", msgs: [], learned: "", ptype: "", piano: false });
const added = async (page) => (await state(page)).doc.pads.map((p) => p.rule.added ?? []);
const songRow = (page, hash) => page.locator(`[data-testid="song"][data-hash="${hash}"]`);
const select = async (page, hash) => {
  await songRow(page, hash).click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().song?.doc?.hash === h, hash);
  await page.getByTestId("file-open").waitFor();
};

await run("page notes test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const one = await openSong(page, { seconds: 30, name: "Một.wav" });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");

  // Two pads that between them show every number field of the editor.
  const doc = (await state(page)).doc;
  const base = doc.pads[0];
  doc.pads = [
    { ...base, id: "p1", name: "Kick", enabled: true, mode: "flash", flashMs: 80, holdBeats: 0, rule: { source: "kick" },
      targets: [osc("t1", "/a"), osc("t2", "/b")], all: false, spread: "bars", spreadBars: 4,
      swaps: [{ id: "s1", from: 2, to: 5, targets: [osc("t3", "/c")] }] },
    { ...base, id: "p2", name: "Phrase", enabled: true, mode: "flash", holdBeats: 1, rule: { source: "phrase" },
      targets: [osc("t4", "/d")], swaps: [] },
  ];
  const saved = (await call(page, "save_song", { doc })).ok;
  assert.equal(saved.ok, true, JSON.stringify(saved));
  await page.evaluate((d) => { const s = window.__TAVRIK_STORE__.getState(); window.__TAVRIK_STORE__.setState({ song: { ...s.song, doc: d }, pad: 0 }); }, saved.doc);
  await until(page, () => window.__TAVRIK_STORE__.getState().song.presses.every((p) => p.length > 0));

  // Each field: the pad shown, how it is reached, the text typed, and what the document then holds
  // (a value typed again, or one refused, leaves it as it was).
  const settingsOpen = async () => page.getByTestId("settings-btn").click();
  const pressChosen = async () => page.evaluate(() => {
    const s = window.__TAVRIK_STORE__.getState();
    window.__TAVRIK_STORE__.setState({ sel: [{ pi: 0, t: s.song.presses[0][0].t }] });
  });
  const fields = [
    ["pad-name", 0, null, "Kick 2", (d) => d.pads[0].name === "Kick 2"],
    ["pad-every", 0, null, "2", (d) => d.pads[0].rule.every === 2],
    ["pad-every", 0, null, "2", (d) => d.pads[0].rule.every === 2],
    ["pad-skip", 0, null, "abc", (d) => !d.pads[0].rule.skip],
    ["pad-gap", 0, null, "120", (d) => d.pads[0].rule.minGapMs === 120],
    ["pad-perbar", 0, null, "1", (d) => d.pads[0].rule.perBar === 1],
    ["pad-hold-ms", 0, null, "90", (d) => d.pads[0].flashMs === 90],
    ["spread-bars-n", 0, null, "2", (d) => d.pads[0].spreadBars === 2],
    ["swap-from", 0, null, "2,5", (d) => d.pads[0].swaps[0].from === 2.5],
    ["swap-to", 0, null, "6", (d) => d.pads[0].swaps[0].to === 6],
    ["pad-bars", 1, null, "8", (d) => d.pads[1].rule.bars === 8],
    ["pad-hold-beats", 1, null, "2", (d) => d.pads[1].holdBeats === 2],
    ["press-osc", 0, pressChosen, "abc", () => true],
    ["set-latency", 0, settingsOpen, "40", () => true],
  ];
  const before = await added(page);
  for (const [id, pad, reach, typed, holds] of fields) {
    await page.evaluate((p) => window.__TAVRIK_STORE__.setState({ pad: p, sel: [], cursor: 10.3, area: "song" }), pad);
    await reach?.();
    const field = page.getByTestId(id);
    await field.fill(typed);
    await page.keyboard.press("Enter");
    const st = await state(page);
    assert.ok(holds(st.doc), `${id} ${typed}: ${JSON.stringify(st.doc.pads)}`);
    assert.deepEqual(await added(page), before, `Enter in ${id} added a press`);
    if (id === "set-latency") {
      await until(page, () => window.__TAVRIK_STORE__.getState().s.settings.latencyMs === 40);
      await page.getByTestId("settings-close").click();
    }
  }
  await shot(page, "fields-entered");
  // Outside a field Enter adds its press at the red bar.
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.__TAVRIK_STORE__.setState({ pad: 0, sel: [], cursor: 10.3 });
  });
  await page.keyboard.press("Enter");
  assert.equal((await added(page))[0].length, before[0].length + 1);

  // A pads file that could not be written stays with its song, in the page's words (no file
  // can be made in /proc, not even by root).
  const missing = "/proc/tavrik-e2e/x.tavrik";
  await page.evaluate((p) => (window.__TAVRIK_PICK__ = { save: p, open: p }), missing);
  await page.getByTestId("file-saveas").click();
  const err = page.getByTestId("file-err");
  await until(page, () => document.querySelector('[data-testid="file-err"]')?.textContent === "Không lưu / mở được: không có file hay thư mục đó");
  const two = (await call(page, "open_files", { paths: [writeWav(path.join(tempDir(), "Hai.wav"), 20)] })).ok[0].hash;
  await select(page, two);
  assert.equal(await err.count(), 0, "the error is the other song's");
  await shot(page, "other-song");
  await select(page, one.hash);
  await err.waitFor();
  await shot(page, "own-song");

  // A pads file that did not open is said, and goes.
  await page.getByTestId("file-open").click();
  await until(page, () => document.querySelector('[data-testid="file-err"]')?.textContent === "Không lưu / mở được: file không còn ở đó");
  await err.waitFor({ state: "detached" });

  // Settings: an export the system refused, in each language, and the document's language.
  await page.getByTestId("settings-btn").click();
  await page.getByTestId("set-export").click();
  const data = page.getByTestId("data-msg");
  await until(page, () => document.querySelector('[data-testid="data-msg"]')?.textContent === "Không xuất được: không có file hay thư mục đó");
  await page.getByTestId("set-lang").selectOption("en");
  await until(page, () => document.documentElement.lang === "en");
  assert.equal(await data.innerText(), "Export failed: no such file or folder");
  await shot(page, "export-refused");
});
