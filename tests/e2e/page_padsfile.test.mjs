// Pads files from the keyboard and the pickers: save, save again without a
// dialog, a foreign file, a missing one, and opening in a fresh data folder
// (asks for the audio; a cancelled question leaves no note).
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { call, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

const state = (page) => page.evaluate(() => {
  const s = window.__TAVRIK_STORE__.getState();
  return { hash: s.hash, doc: s.song?.doc, fileMsg: s.fileMsg, histN: s.histN };
});
const pick = (page, hook) => page.evaluate((h) => (window.__TAVRIK_PICK__ = h), hook);
// The audio question of a pads file held open, as a dialog is, until answerAudio.
const holdAudioQuestion = (page, open) =>
  page.evaluate((o) => {
    window.__TAVRIK_PICK__ = { open: o, audio: new Promise((r) => (window.__answerAudio = r)) };
  }, open);
const answerAudio = (page, chosen) => page.evaluate((c) => window.__answerAudio(c), chosen);

async function openSong(page, wav) {
  await pick(page, { audio: wav });
  await page.getByTestId("open-file").click();
  return until(page, () => window.__TAVRIK_STORE__.getState().song?.doc?.hash, undefined, 60000);
}

await run("page pads file test", async () => {
  const dir = tempDir();
  const wav = writeWav(path.join(dir, "Bài.mp3.wav"), 10);
  const program = await startProgram();
  const { page } = await openApp(program);
  const hash = await openSong(page, wav);

  // A pad, saved with the engine so the file has something to carry.
  const doc = (await state(page)).doc;
  doc.pads = [{ id: "p1", name: "Snare", color: "#2ad4ff", enabled: true, mode: "trigger", flashMs: 60,
    rule: { source: "manual", added: [1.25] }, targets: [] }];
  await call(page, "save_song", { doc });
  await page.evaluate(async (h) => {
    const s = window.__TAVRIK_STORE__.getState();
    const r = await window.tavrikBridge.invoke("get_song", { hash: h });
    window.__TAVRIK_STORE__.setState({ song: { ...s.song, doc: r.doc } });
  }, hash);

  // Ctrl+S asks for a name (the song's, less its extension), appends .tavrik, and marks the document clean.
  const chosen = path.join(dir, "bộ pad");
  await pick(page, { save: chosen });
  await page.locator('[data-testid="centre"]').click();
  await page.keyboard.press("Control+KeyS");
  await until(page, () => window.__TAVRIK_STORE__.getState().fileMsg?.kind === "saved");
  let st = await state(page);
  assert.equal(st.fileMsg.path, chosen + ".tavrik");
  assert.equal(st.fileMsg.name, "bộ pad.tavrik");
  assert.equal(st.doc.file, chosen + ".tavrik");
  assert.match(st.doc.fileSig, /^2:[0-9a-f]{8}$/);
  const file = JSON.parse(readFileSync(chosen + ".tavrik", "utf8"));
  assert.deepEqual([file.kind, file.song.pads[0].name], ["pads", "Snare"]);
  // Saving again goes to the same file without a dialog.
  await pick(page, { save: path.join(dir, "never") });
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ fileMsg: null }));
  await page.keyboard.press("Control+KeyS");
  await until(page, () => window.__TAVRIK_STORE__.getState().fileMsg?.kind === "saved");
  assert.equal((await state(page)).fileMsg.path, chosen + ".tavrik");
  assert.equal(existsSync(path.join(dir, "never.tavrik")), false);
  await shot(page, "saved");

  // A foreign file is refused with the engine's text.
  const foreign = path.join(dir, "foreign.json");
  writeFileSync(foreign, JSON.stringify({ hello: 1 }));
  await pick(page, { open: foreign });
  await page.keyboard.press("Control+KeyO");
  await until(page, () => window.__TAVRIK_STORE__.getState().fileMsg?.kind === "err");
  // Said where it was asked for, for a while.
  const { at, ...refused } = (await state(page)).fileMsg;
  assert.equal(typeof at, "number");
  assert.deepEqual(refused, { kind: "err", text: "not a Tavrik file", path: foreign, hash });

  // A pads file of another song whose audio is gone: the note names that song, not the one loaded.
  const other = JSON.parse(readFileSync(chosen + ".tavrik", "utf8"));
  Object.assign(other.song, { hash: "00112233445566ff", name: "Bài khác.wav", path: path.join(dir, "gone too.wav") });
  writeFileSync(path.join(dir, "other.tavrik"), JSON.stringify(other));
  await holdAudioQuestion(page, path.join(dir, "other.tavrik"));
  await page.keyboard.press("Control+KeyO");
  // Asked first whether to take its pads into the song in view: going to that song instead.
  await page.getByTestId("confirm-alt").click();
  await page.getByTestId("file-audio").waitFor();
  assert.equal(await page.getByTestId("file-audio").innerText(), "Không thấy file nhạc của “Bài khác.wav” trên máy này — chọn file nhạc");
  assert.equal((await state(page)).hash, hash);
  await shot(page, "audio-note-other-song");
  // Cancel: the note goes, and no song shown afterwards carries it.
  await answerAudio(page, false);
  await page.getByTestId("file-audio").waitFor({ state: "detached" });
  assert.equal((await state(page)).fileMsg, null);

  // A pads file that is not there says so (open and import), in the page's language.
  const nowhere = path.join(dir, "không có.tavrik");
  await pick(page, { open: nowhere });
  await page.keyboard.press("Control+KeyO");
  // The note goes after a while: the wait is for its text.
  await until(page, () => document.querySelector('[data-testid="file-err"]')?.textContent === "Không lưu / mở được: file không còn ở đó");
  await shot(page, "open-missing");

  // Settings' export to a folder that cannot be written and an import of a damaged file say so; a good
  // import says where from; a file of a newer writer names what was not understood.
  await page.getByTestId("settings-btn").click();
  let lastMsg = "";
  const dataMsg = async () => {
    lastMsg = await until(page, (prev) => {
      const el = document.querySelector('[data-testid="data-msg"]');
      return el && el.innerText !== prev && el.innerText;
    }, lastMsg);
    return lastMsg;
  };
  await pick(page, { save: path.join(wav, "x.tavrik") });
  await page.getByTestId("set-export").click();
  assert.match(await dataMsg(), /^Không xuất được: .+/);
  assert.equal(await page.getByTestId("data-msg").getAttribute("class"), "err");
  await shot(page, "export-failed");
  writeFileSync(path.join(dir, "damaged.tavrik"), '{"app":"Tavrik","kind":"pads","song":{"pads":[');
  await pick(page, { open: path.join(dir, "damaged.tavrik") });
  await page.getByTestId("set-import").click();
  assert.equal(await dataMsg(), "Không nhập được: không phải file Tavrik");
  await pick(page, { open: nowhere });
  await page.getByTestId("set-import").click();
  assert.equal(await dataMsg(), "Không nhập được: file không còn ở đó");
  const newer = JSON.parse(readFileSync(chosen + ".tavrik", "utf8"));
  newer.song.pads[0].mode = "strobe";
  writeFileSync(path.join(dir, "newer.tavrik"), JSON.stringify(newer));
  await pick(page, { open: path.join(dir, "newer.tavrik") });
  await page.getByTestId("set-import").click();
  const said = await dataMsg();
  assert.match(said, /^Không nhập được: file Tavrik của bản mới hơn, bản này không đọc được: không biết “strobe” \(chỉ có: [a-z, ]+\)$/);
  await shot(page, "import-newer");
  await pick(page, { open: chosen + ".tavrik" });
  await page.getByTestId("set-import").click();
  assert.equal(await dataMsg(), "✓ Đã nhập pad từ bộ pad.tavrik");
  await page.keyboard.press("Escape");
  await page.getByTestId("settings").waitFor({ state: "detached" });

  // A fresh data folder: the file's audio path is gone, so the page asks for the audio.
  const moved = writeWav(path.join(dir, "chỗ khác.wav"), 10);
  const file2 = JSON.parse(readFileSync(chosen + ".tavrik", "utf8"));
  file2.song.path = path.join(dir, "gone.wav");
  writeFileSync(path.join(dir, "moved.tavrik"), JSON.stringify(file2));
  const fresh = await startProgram();
  const { page: p2 } = await openApp(fresh);
  await holdAudioQuestion(p2, path.join(dir, "moved.tavrik"));
  await p2.locator('[data-testid="centre"]').click();
  await p2.keyboard.press("Control+KeyO");
  await until(p2, () => window.__TAVRIK_STORE__.getState().fileMsg?.kind === "audio");
  assert.deepEqual((await state(p2)).fileMsg, { kind: "audio", path: path.join(dir, "moved.tavrik"), name: file2.song.name });
  assert.equal((await state(p2)).hash, null);
  // With no song loaded, the note is drawn and names the file's song.
  assert.equal(await p2.getByTestId("file-audio").innerText(), `Không thấy file nhạc của “${file2.song.name}” trên máy này — chọn file nhạc`);
  await shot(p2, "audio-note-no-song");
  await answerAudio(p2, moved);
  await until(p2, () => window.__TAVRIK_STORE__.getState().fileMsg?.kind === "opened", undefined, 60000);
  st = await state(p2);
  assert.deepEqual([st.doc.pads.map((p) => p.name), st.doc.file, st.histN], [["Snare"], path.join(dir, "moved.tavrik"), [0, 0]]);
  await shot(p2, "opened-fresh");

});
