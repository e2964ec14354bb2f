// Songs that follow their audio files, as a performer meets it: edits made
// while the song's file is replaced land on the new song and stay there over
// a restart; a file that holds another listed song's bytes leaves its song
// listed and waiting until its own bytes come back (and a swap takes each
// song along); a removed song's bytes over another song's file bring that
// song back with its own pads, and the note names both songs.
import assert from "node:assert/strict";
import { copyFileSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { WAIT_MS, call, openApp, poll, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";
import { openSong, sleep } from "./workspace.mjs";

// A command through the program's own HTTP route, as any client would call it.
async function invoke(program, cmd, args) {
  const r = await fetch(`${program.base}/invoke/${cmd}?t=${encodeURIComponent(program.token)}`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  assert.equal(r.status, 200, `${cmd}: ${r.status}`);
  return r.json();
}
const engineDoc = async (program, hash) => (await invoke(program, "get_doc", { hash }))?.doc ?? null;
const storedDoc = (program, hash) =>
  JSON.parse(readFileSync(path.join(program.dataDir, "songs", hash + ".json"), "utf8"));

// Waits until `ok` holds of what `get` sees; fails with what it saw last.
async function holds(what, get, ok) {
  let seen;
  const held = await poll(async () => {
    try {
      seen = await get();
      return ok(seen);
    } catch (e) {
      seen = e.message;
    }
  });
  assert.ok(held, `${what}: ${JSON.stringify(seen)}`);
}

// What a performer edits of a song's first pad, and where its audio is.
const edited = (d) => ({ name: d.pads[0].name, colour: d.pads[0].color, path: d.path });
const selected = (page) => page.evaluate(() => window.__TAVRIK_STORE__.getState().hash);
const row = (page, hash) => page.locator(`[data-testid="song"][data-hash="${hash}"]`);
const rowState = (page, hash) =>
  page.evaluate((h) => document.querySelector(`[data-testid="song"][data-hash="${h}"] [data-testid="song-state"]`)?.textContent ?? null, hash);
const listed = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[data-testid="song"]')].map((r) => r.dataset.hash).sort());
const shownPad = (page) =>
  page.evaluate(() => {
    const s = window.__TAVRIK_STORE__.getState();
    const p = s.song?.doc?.pads?.[0];
    return p && { hash: s.song.doc.hash, name: p.name, colour: p.color, field: document.querySelector('[data-testid="pad-name"]')?.value };
  });

async function english(page) {
  await call(page, "set_settings", { patch: { lang: "en" } });
  await until(page, () => document.documentElement.lang === "en");
}

// A song of the list selected on the page, its first pad in the editor.
async function choose(page, hash) {
  await row(page, hash).click();
  await until(page, (h) => window.__TAVRIK_STORE__.getState().song?.doc?.hash === h, hash);
  await page.getByTestId("pad-tile").first().click();
}

// The first pad of the selected song renamed through its field, and stored.
async function namePad(program, page, hash, name) {
  await choose(page, hash);
  await page.getByTestId("pad-name").fill(name);
  await holds(`${name} stored`, async () => [(await engineDoc(program, hash)).pads[0].name, storedDoc(program, hash).pads[0].name],
    (names) => names.every((n) => n === name));
}

async function openSecond(program, page, name, seconds, bpm) {
  const file = writeWav(path.join(tempDir(), name), seconds, bpm);
  const hash = (await call(page, "open_files", { paths: [file] })).ok[0].hash;
  await holds(`${name} analysed`, async () => (await invoke(program, "get_song", { hash }))?.status, (s) => s?.state === "ready");
  await row(page, hash).waitFor();
  return { hash, wav: file };
}

await run("page moves test", async () => {
  // 1. Edits of a pad while its song's file is replaced: a rename and a colour in a loop, at
  // three paces, each through a move. The last edit shows on the new song and is stored there.
  let program = await startProgram();
  let { page } = await openApp(program);
  await english(page);
  const first = await openSong(page, { seconds: 12, name: "alpha.wav" });
  await page.getByTestId("pad-tile").first().click();
  // The editor's colours, as the document holds them.
  const colours = [];
  for (let i = 1; i <= 8; i++) {
    await page.getByTestId(`pad-color-${i}`).click();
    colours.push((await shownPad(page)).colour);
  }
  let song = first.hash;
  let edits = 0;
  let last;
  // Each edit is one action (a name typed, a colour clicked), so that none is half made as the
  // page goes to the new song; the colours are stored at once, the names once typing pauses.
  for (const [round, pauseMs] of [0, 60, 200].entries()) {
    let replacedAt = 0;
    for (let n = 1; ; n++) {
      const k = ++edits % 8;
      last = { name: `Kick ${edits}`, colour: colours[k] };
      await page.getByTestId("pad-name").fill(last.name);
      await page.getByTestId(`pad-color-${k + 1}`).click();
      if (pauseMs) await sleep(pauseMs);
      // The file replaced under the page once this round's edits are under way; the round
      // ends with the edit made as the page went to the new song.
      if (n === 3) {
        writeWav(first.wav, 7 + round, 100 + round);
        replacedAt = Date.now();
      }
      if (replacedAt && (await selected(page)) !== song) break;
      assert.ok(!replacedAt || Date.now() - replacedAt < WAIT_MS, `round ${round}: the page never went to the file's new content`);
    }
    const moved = await selected(page);
    const want = { hash: moved, ...last, field: last.name };
    await holds(`round ${round}: the page shows ${JSON.stringify(want)}`, () => shownPad(page),
      (p) => p && Object.keys(want).every((k) => p[k] === want[k]));
    const stored = { ...last, path: first.wav };
    await holds(`round ${round}: the program holds ${JSON.stringify(stored)}`, async () => edited(await engineDoc(program, moved)),
      (d) => JSON.stringify(d) === JSON.stringify(stored));
    await holds(`round ${round}: the song file holds ${JSON.stringify(stored)}`, async () => edited(storedDoc(program, moved)),
      (d) => JSON.stringify(d) === JSON.stringify(stored));
    // The song is the new content's: its length, not the old one's.
    await until(page, ([h, n]) => document.querySelector(`[data-testid="song"][data-hash="${h}"]`)?.textContent.includes(`0:0${n}`), [moved, 7 + round]);
    assert.equal(await engineDoc(program, song), null, "the old song is still listed");
    assert.deepEqual(await listed(page), [moved]);
    assert.equal(await page.getByTestId("doc-unsaved").count(), 0);
    song = moved;
  }
  await shot(page, "edits-followed");

  // Kept over a restart: the program gives the new song with the last edit, and the page shows it.
  await program.stop();
  program = await startProgram({ dataDir: program.dataDir });
  const back = await invoke(program, "get_song", { hash: song });
  assert.deepEqual(edited(back.doc), { ...last, path: first.wav });
  assert.equal(await engineDoc(program, first.hash), null);
  ({ page } = await openApp(program));
  await until(page, ([h, n]) => window.__TAVRIK_STORE__.getState().song?.doc?.hash === h && window.__TAVRIK_STORE__.getState().song.doc.pads[0].name === n, [song, last.name]);
  assert.deepEqual(await listed(page), [song]);
  await program.stop();

  // 2. beta's bytes copied over alpha's file: alpha stays listed, waiting with the engine's
  // words, beta untouched; so over a restart too; alpha's own bytes back: ready with its pads.
  program = await startProgram();
  ({ page } = await openApp(program));
  await english(page);
  const alpha = await openSong(page, { seconds: 12, name: "alpha.wav" });
  const beta = await openSecond(program, page, "beta.wav", 9, 90);
  await namePad(program, page, beta.hash, "Beta kick");
  await namePad(program, page, alpha.hash, "Alpha kick");
  const alphaBytes = readFileSync(alpha.wav);
  copyFileSync(beta.wav, alpha.wav);
  const waiting = "Error: its audio file holds another song's audio now (“beta.wav”)";
  const untouched = async (prog) => {
    const a = await engineDoc(prog, alpha.hash);
    const b = await engineDoc(prog, beta.hash);
    assert.deepEqual([a.pads[0].name, a.path, b.pads[0].name, b.path], ["Alpha kick", alpha.wav, "Beta kick", beta.wav]);
  };
  await until(page, ([h, w]) => document.querySelector(`[data-testid="song"][data-hash="${h}"] [data-testid="song-state"]`)?.textContent === w, [alpha.hash, waiting]);
  assert.deepEqual(await listed(page), [alpha.hash, beta.hash].sort());
  assert.equal(await rowState(page, beta.hash), null);
  await untouched(program);
  assert.equal((await shownPad(page)).name, "Alpha kick");
  await shot(page, "alpha-waits");

  // Over a restart, and in the page's other language.
  await program.stop();
  program = await startProgram({ dataDir: program.dataDir });
  ({ page } = await openApp(program));
  await until(page, ([h, w]) => document.querySelector(`[data-testid="song"][data-hash="${h}"] [data-testid="song-state"]`)?.textContent === w, [alpha.hash, waiting]);
  await call(page, "set_settings", { patch: { lang: "vi" } });
  await until(page, (h) => document.querySelector(`[data-testid="song"][data-hash="${h}"] [data-testid="song-state"]`)?.textContent === "Lỗi: file nhạc giờ là nhạc của bài khác (“beta.wav”)", alpha.hash);
  assert.deepEqual(await listed(page), [alpha.hash, beta.hash].sort());
  assert.equal(await rowState(page, beta.hash), null);
  await untouched(program);
  await shot(page, "alpha-waits-restarted");

  writeFileSync(alpha.wav, alphaBytes);
  await until(page, (h) => { const r = document.querySelector(`[data-testid="song"][data-hash="${h}"]`); return r && !r.querySelector('[data-testid="song-state"]'); }, alpha.hash);
  await untouched(program);
  await choose(page, alpha.hash);
  assert.equal((await shownPad(page)).field, "Alpha kick");
  await shot(page, "alpha-back");

  // Swapped files: each song follows its bytes to the other path, with its pads.
  const spare = alpha.wav + ".swap";
  renameSync(alpha.wav, spare);
  renameSync(beta.wav, alpha.wav);
  renameSync(spare, beta.wav);
  await holds("each song at the other path", async () => {
    const a = await engineDoc(program, alpha.hash);
    const b = await engineDoc(program, beta.hash);
    return [a.path, a.pads[0].name, b.path, b.pads[0].name];
  }, (seen) => JSON.stringify(seen) === JSON.stringify([beta.wav, "Alpha kick", alpha.wav, "Beta kick"]));
  assert.deepEqual(await listed(page), [alpha.hash, beta.hash].sort());
  assert.deepEqual([await rowState(page, alpha.hash), await rowState(page, beta.hash)], [null, null]);
  await program.stop();

  // 3. A removed song's bytes written over another song's file: the page goes to that song,
  // shown with its own pads, and says so naming both songs; and back again.
  program = await startProgram();
  ({ page } = await openApp(program));
  await english(page);
  const one = await openSong(page, { seconds: 12, name: "alpha.wav" });
  const two = await openSecond(program, page, "beta.wav", 9, 90);
  await namePad(program, page, two.hash, "Beta kick");
  await namePad(program, page, one.hash, "Alpha kick");
  assert.equal((await call(page, "remove_song", { hash: two.hash })).ok?.ok, true);
  await row(page, two.hash).waitFor({ state: "detached" });
  // Each row: the song the file held, the bytes written, the song it holds then, their names,
  // and the first pads of the song shown and of the one that left the list.
  for (const [from, bytes, to, fromName, toName, pad, kept] of [
    [one, readFileSync(two.wav), two, "alpha.wav", "beta.wav", "Beta kick", "Alpha kick"],
    [two, readFileSync(one.wav), one, "beta.wav", "alpha.wav", "Alpha kick", "Beta kick"],
  ]) {
    await page.evaluate(() => window.__TAVRIK_STORE__.setState({ songMsg: null }));
    writeFileSync(one.wav, bytes);
    const said = await until(page, () => {
      const text = document.querySelector('[data-testid="song-msg"]')?.textContent;
      return text?.includes("now holds") && text;
    });
    await shot(page, `known-${toName}`);
    assert.equal(said, `“${fromName}”: its audio file now holds “${toName}”, shown with that song's own pads.`);
    assert.equal(await selected(page), to.hash);
    await until(page, (n) => document.querySelector('[data-testid="pad-name"]')?.value === n, pad);
    assert.deepEqual(await listed(page), [to.hash]);
    assert.equal(await row(page, to.hash).locator(".name").innerText(), toName);
    const now = await engineDoc(program, to.hash);
    assert.deepEqual([now.path, now.pads[0].name], [one.wav, pad]);
    // The song it was keeps its pads, stored, out of the list.
    await holds("the song it was keeps its pads", () => storedDoc(program, from.hash),
      (d) => !d.path && d.pads[0].name === kept);
  }
});
