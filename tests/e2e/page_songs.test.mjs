// Songs and settings against the program: a WAV opened through the picker
// hook, English over a reload, the settings fields read back in
// settings.json, the song's audio file replaced, the removal of a song, and
// settings the data folder refuses.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { call, needCommands, openApp, poll, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

const settingsFile = (program) => JSON.parse(readFileSync(path.join(program.dataDir, "settings.json"), "utf8"));
async function settingsUntil(program, ok) {
  await poll(() => {
    try {
      return ok(settingsFile(program));
    } catch {}
  });
  return settingsFile(program);
}

await run("page songs test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await needCommands(page, ["get_state", "set_settings"]);

  // A WAV opened through the picker: progress, then its tempo and length; selected; remembered.
  const wav = writeWav(path.join(tempDir(), "Ba mươi giây.wav"), 30);
  await page.evaluate((p) => (window.__TAVRIK_PICK__ = { audio: p }), wav);
  await page.getByTestId("open-file").click();
  const row = page.getByTestId("song");
  await row.waitFor();
  if (await page.getByTestId("song-state").isVisible().catch(() => false)) await shot(page, "analysing");
  await until(page, () => /\d+\.\d\d BPM/.test(document.querySelector('[data-testid="song"]')?.textContent ?? ""), undefined, 60000);
  assert.match(await row.textContent(), /0:30/);
  const hash = await row.getAttribute("data-hash");
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().hash), hash);
  assert.match(await row.getAttribute("class"), /\bsel\b/);
  assert.equal((await settingsUntil(program, (s) => s.lastSong === hash)).lastSong, hash);
  await shot(page, "song-open");

  // English from the settings window, kept over a reload.
  await page.getByTestId("settings-btn").click();
  await page.getByTestId("set-lang").selectOption("en");
  assert.equal(await page.locator(".settings h2").innerText(), "Settings");
  assert.equal((await settingsUntil(program, (s) => s.lang === "en")).lang, "en");
  await page.reload();
  await until(page, () => document.querySelector(".side h2")?.textContent === "Songs");
  assert.equal(await page.getByTestId("song").getAttribute("data-hash"), hash);

  // The settings fields, read back in settings.json.
  await page.getByTestId("settings-btn").click();
  const latency = page.getByTestId("set-latency");
  for (const [typed, want] of [["12,5", 12.5], ["2000", 1000]]) {
    await latency.fill(typed);
    await latency.press("Enter");
    assert.equal((await settingsUntil(program, (s) => s.latencyMs === want)).latencyMs, want);
  }
  await until(page, () => document.querySelector('[data-testid="set-latency"]').value === "1000");
  // Letters fall back to the engine's value, once its state has caught up with what was sent.
  await until(page, () => window.__TAVRIK_STORE__.getState().s?.settings?.latencyMs === 1000);
  await latency.fill("abc");
  await latency.press("Enter");
  assert.equal(await latency.inputValue(), "1000");
  // A state that arrives while a value is being typed leaves the typed text, which Enter then sends.
  await latency.fill("250");
  await call(page, "set_settings", { patch: { latencyMs: 40 } });
  await until(page, () => window.__TAVRIK_STORE__.getState().s?.settings?.latencyMs === 40);
  assert.equal(await latency.inputValue(), "250");
  await latency.press("Enter");
  assert.equal((await settingsUntil(program, (s) => s.latencyMs === 250)).latencyMs, 250);
  const host = page.getByTestId("set-res-host");
  await host.fill("10.0.0.9");
  await host.press("Enter");
  await settingsUntil(program, (s) => s.resolume.host === "10.0.0.9");
  await until(page, () => window.__TAVRIK_STORE__.getState().s.settings.resolume.host === "10.0.0.9");
  await host.fill("   ");
  await host.press("Enter");
  const saved = await settingsUntil(program, (s) => s.resolume.host === "127.0.0.1");
  assert.deepEqual([saved.latencyMs, saved.resolume.host, saved.resolume.restPort], [250, "127.0.0.1", 8080]);
  await shot(page, "settings");

  // Export writes the chosen path as it is; import takes the file's pads into the song.
  const dir = tempDir();
  const exported = path.join(dir, "xuất");
  const song = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.doc);
  song.pads = [{ id: "p1", name: "Hat", color: "#ffd32a", enabled: true, mode: "trigger", flashMs: 60, rule: { source: "hat" }, targets: [] }];
  await page.evaluate((d) => window.tavrikBridge.invoke("save_song", { doc: d }), song);
  await page.evaluate((p) => (window.__TAVRIK_PICK__ = { save: p, open: p }), exported);
  await page.getByTestId("set-export").click();
  await poll(() => existsSync(exported));
  assert.equal(JSON.parse(readFileSync(exported, "utf8")).song.pads[0].name, "Hat");
  await page.evaluate((d) => window.tavrikBridge.invoke("save_song", { doc: { ...d, pads: [] } }), song);
  await page.getByTestId("set-import").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.doc?.pads?.[0]?.name === "Hat");
  await page.getByTestId("settings-close").click();

  // The audio file replaced under the same name: the page goes with the new content, keeps
  // the pad, says why, and shows the new length; the list still holds one song.
  writeWav(wav, 20, 100);
  // The note, once it comes, names the song as the list did, never by its id.
  const changed = await until(page, () => {
    const text = document.querySelector('[data-testid="song-msg"]')?.textContent;
    return text?.includes("its audio file changed") && text;
  });
  assert.equal(changed, "“Ba mươi giây.wav”: its audio file changed, so it is analysed again as a new song, with the same pads.");
  const replaced = await page.evaluate(() => window.__TAVRIK_STORE__.getState().hash);
  assert.notEqual(replaced, hash);
  await until(page, (h) => document.querySelector(`[data-testid="song"][data-hash="${h}"]`)?.textContent.includes("0:20"), replaced);
  assert.equal(await page.getByTestId("song").count(), 1);
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.doc?.pads?.[0]?.name === "Hat");
  await shot(page, "audio-replaced");
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ songMsg: null }));

  // Removal asks first, then the song leaves the list.
  await row.hover();
  await page.getByTestId("song-remove").click();
  await page.getByTestId("confirm").waitFor();
  assert.match(await page.getByTestId("confirm").innerText(), /“Ba mươi giây.wav” leaves the list of songs/);
  await shot(page, "remove-confirm");
  await page.getByTestId("confirm-yes").click();
  await page.getByTestId("song").waitFor({ state: "detached" });
  assert.match(await page.getByTestId("songs").innerText(), /No song yet/);
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().hash), null);

  // Settings the data folder refuses (settings.json made a folder, which no file can replace): the
  // language comes back with the stored one, a box flicks back, and the settings window says why.
  const file = path.join(program.dataDir, "settings.json");
  rmSync(file);
  mkdirSync(file);
  await page.getByTestId("settings-btn").click();
  await page.getByTestId("set-lang").selectOption("vi");
  await page.getByTestId("settings-msg").waitFor();
  assert.match(await page.getByTestId("settings-msg").innerText(), /^Setting not saved: .+/);
  await until(page, () => document.querySelector(".settings h2").textContent === "Settings");
  assert.equal(await page.getByTestId("set-lang").inputValue(), "en");
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().s.settings.lang), "en");
  await shot(page, "language-refused");
  const live = page.getByTestId("set-live-osc");
  const was = await live.isChecked();
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ songMsg: null }));
  await live.click();
  await page.getByTestId("settings-msg").waitFor();
  await until(page, (w) => document.querySelector('[data-testid="set-live-osc"]').checked === w, was);
  // The note lies inside the window, over nothing else of it.
  const box = await page.getByTestId("settings").boundingBox();
  const note = await page.getByTestId("settings-msg").boundingBox();
  assert.ok(note.y >= box.y && note.y + note.height <= box.y + box.height, JSON.stringify([box, note]));
  await shot(page, "setting-refused");
});
