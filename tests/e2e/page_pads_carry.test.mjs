// Pads carried to another song: 📂 Open on the pads file of another song than
// the one in view says so, and asks whether to take its pads into the song in
// view or to go to the file's song. Cancelled, nothing changes; taken, the
// song in view has the file's pads and keeps its own tempo, name and pads file;
// "go to" shows the file's song with them, as an Open always did.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

const LONG_MS = 90000;
const pick = (page, hook) => page.evaluate((h) => (window.__TAVRIK_PICK__ = h), hook);
const view = (page) => page.evaluate(() => {
  const s = window.__TAVRIK_STORE__.getState();
  return JSON.parse(JSON.stringify({ hash: s.hash, doc: s.song?.doc, songMsg: s.songMsg, fileMsg: s.fileMsg }));
});
const choose = (page, hash) =>
  page.locator(`[data-testid="song"][data-hash="${hash}"]`).click().then(() =>
    until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, LONG_MS));

await run("page pads carry test", async () => {
  const dir = tempDir();
  const program = await startProgram();
  const { page } = await openApp(program);
  const [{ hash: from }, { hash: to }] = (
    await call(page, "open_files", { paths: [writeWav(path.join(dir, "Nguồn.wav"), 12, 120), writeWav(path.join(dir, "Đích.wav"), 14, 96)] })
  ).ok;
  await choose(page, from);
  const fromDoc = (await view(page)).doc;
  fromDoc.pads = [{ id: "p1", name: "Mang theo", color: "#2ad4ff", enabled: true, mode: "trigger", flashMs: 60,
    rule: { source: "manual", added: [1.5, 3] }, targets: [] }];
  assert.equal((await call(page, "save_song", { doc: fromDoc })).ok.ok, true);
  const file = path.join(dir, "nguồn.tavrik");
  assert.equal((await call(page, "export_song", { hash: from, path: file })).ok.ok, true);
  const fileBytes = readFileSync(file, "utf8");

  await choose(page, to);
  const before = (await view(page)).doc;
  const ask = async () => {
    await pick(page, { open: file });
    await page.getByTestId("file-open").click();
    await page.getByTestId("confirm").waitFor({ timeout: LONG_MS });
    return page.getByTestId("confirm").innerText();
  };
  const said = await ask();
  assert.match(said, /Bộ pad của bài khác/);
  assert.match(said, /“nguồn\.tavrik” là bộ pad của “Nguồn\.wav”, không phải của “Đích\.wav”\. Lấy bộ pad đó cho “Đích\.wav”, hay chuyển sang “Nguồn\.wav”\?/);
  assert.equal(await page.getByTestId("confirm-yes").innerText(), "Lấy bộ pad cho “Đích.wav”");
  assert.equal(await page.getByTestId("confirm-alt").innerText(), "Chuyển sang “Nguồn.wav”");
  await shot(page, "asked");
  // Cancelled: the song in view as it was.
  await page.getByTestId("confirm-no").click();
  await page.getByTestId("confirm").waitFor({ state: "detached" });
  assert.deepEqual((await view(page)).hash, to);
  assert.deepEqual((await view(page)).doc.pads, before.pads);

  // Taken into the song in view: its pads are the file's, all else its own.
  await ask();
  await page.getByTestId("confirm-yes").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.doc?.pads?.[0]?.name === "Mang theo", null, LONG_MS);
  const taken = await view(page);
  assert.equal(taken.hash, to);
  assert.deepEqual(
    [taken.doc.hash, taken.doc.name, taken.doc.bpm, taken.doc.path, taken.doc.file ?? ""],
    [before.hash, before.name, before.bpm, before.path, before.file ?? ""]);
  assert.deepEqual(taken.doc.pads.map((p) => [p.name, p.rule.added]), [["Mang theo", [1.5, 3]]]);
  assert.equal(await page.getByTestId("song-msg").innerText(), "“Đích.wav” giờ có bộ pad của “Nguồn.wav” từ “nguồn.tavrik”.");
  // The engine stored it, and the file stays the other song's.
  const stored = (await call(page, "get_doc", { hash: to })).ok.doc;
  assert.deepEqual(stored.pads.map((p) => p.name), ["Mang theo"]);
  assert.equal(readFileSync(file, "utf8"), fileBytes);
  await until(page, (n) => window.__TAVRIK_STORE__.getState().song?.presses?.[0]?.length === n, 2, LONG_MS);
  await shot(page, "taken");

  // In English, "go to": the file's song is shown, opened from its file.
  await call(page, "set_settings", { patch: { lang: "en" } });
  await until(page, () => document.documentElement.lang === "en");
  assert.match(await ask(), /“nguồn\.tavrik” holds the pads of “Nguồn\.wav”, not of “Đích\.wav”\. Take its pads into “Đích\.wav”, or go to “Nguồn\.wav”\?/);
  assert.equal(await page.getByTestId("confirm-alt").innerText(), "Go to “Nguồn.wav”");
  await page.getByTestId("confirm-alt").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().fileMsg?.kind === "opened", null, LONG_MS);
  const went = await view(page);
  assert.deepEqual([went.hash, went.doc.file], [from, file]);
  await shot(page, "went");
});
