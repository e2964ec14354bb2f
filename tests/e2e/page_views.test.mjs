// The top bar, song list and status bar drawn from given engine snapshots:
// the states the engine reports, without waiting for it to reach them.
import assert from "node:assert/strict";
import { openApp, run, shot, startProgram, until } from "./harness.mjs";

const settings = { version: 2, lang: "vi", arm: false, when: "rec", liveOsc: true, latencyMs: 0, midiOut: true, midiPort: "",
  resolume: { host: "127.0.0.1", restPort: 8080, oscPort: 7000, oscFromTc: true }, bpmSync: { on: false, everyBars: 4 },
  lastSong: "", showLanes: [], previewFire: false, previewOsc: false, previewClick: true, listenPads: false };
const song = (hash, over) => ({ hash, name: hash, duration: 187, local: true, bpm: 128, placed: [], pads: [],
  status: { state: "ready", progress: 1, error: "" }, ...over });
const snapshot = (over = {}) => ({
  settings, link: { linked: false, tcVer: "" },
  tc: { rec: { armed: false, midi: false, osc: false }, ltc: false, folder: null, folderName: null, songs: [], cues: [], outs: [] },
  resolume: { ok: false, host: "127.0.0.1", port: 8080, layers: 0, error: "connection refused" },
  midi: { name: null, error: null }, firing: false, fired: 3, schedule: { events: 17 }, songs: [], ...over,
});
const put = (page, patch) => page.evaluate((p) => window.__TAVRIK_STORE__.setState(p), patch);
const ids = (page, id) => page.getByTestId(id).count();
// The text as shown (hidden short forms left out), without the line breaks of flex items.
const shown = async (loc) => (await loc.innerText()).replace(/\n/g, "");

await run("page views test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await until(page, () => window.__TAVRIK_STORE__.getState().info);
  // Before a snapshot the bar is empty.
  assert.equal(await page.getByTestId("topbar").innerText(), "");

  // Not linked: only the link chip in the middle, with " · —".
  await put(page, { s: snapshot({ songs: [
    song("aaaa000000000001", { name: "Chưa phân tích", duration: null, bpm: null, status: { state: "analyzing", progress: 0.426, error: "" } }),
    song("aaaa000000000002", { name: "Hỏng", status: { state: "error", progress: 0, error: "no audio track" } }),
    song("aaaa000000000003", { name: "Cả hai", placed: [{ clip: "c", folder: "f", start: 0, dur: 10, offset: 0, here: true }], pads: [{ id: "p", n: 4 }, { id: "q", n: 5 }] }),
  ] }) });
  assert.equal(await shown(page.getByTestId("link-chip")), "Tollix · —");
  assert.deepEqual(await Promise.all(["play-chip", "tc-clock", "rec-chip", "folder-chip"].map((id) => ids(page, id))), [0, 0, 0, 0]);
  assert.equal(await page.getByTestId("res-chip").getAttribute("title"), "connection refused");
  assert.match(await page.locator('[data-testid="res-chip"] .dot').getAttribute("class"), /\berr\b/);
  assert.match(await page.locator('[data-testid="midi-chip"] .dot').getAttribute("class"), /\bwarn\b/);

  // The list: the placed song under the timeline heading, the others below; states and progress.
  const list = await page.getByTestId("songs").innerText();
  assert.ok(list.indexOf("Trên timeline Tollix") < list.indexOf("Cả hai") && list.indexOf("Cả hai") < list.indexOf("Mở trong Tavrik"), list);
  const rows = page.getByTestId("song");
  assert.deepEqual(await rows.evaluateAll((r) => r.map((e) => e.dataset.hash.slice(-1))), ["3", "1", "2"]);
  assert.match(await rows.nth(0).textContent(), /128\.00 BPM3:07· 9●▶/);
  assert.match(await rows.nth(1).textContent(), /— BPM–:––.*Đang phân tích… 43%/);
  assert.match(await rows.nth(2).textContent(), /Lỗi: no audio track/);
  assert.equal(await rows.nth(1).locator(".progress i").evaluate((e) => e.style.width), "43%");
  assert.equal(await rows.nth(0).getByTestId("song-remove").getAttribute("title"), "Bài đang nằm trên timeline Tollix — Tavrik bấm theo bài này. Xoá clip nhạc trong Tollix thì bài tự ra khỏi đây.");
  await shot(page, "not-linked");

  // Linked and playing in "Every Play" with a cue on channel 10: the transport chips and the warning.
  await put(page, {
    s: snapshot({
      settings: { ...settings, when: "play", arm: true },
      link: { linked: true, tcVer: "2.4.0" },
      tc: { rec: { armed: true, midi: true, osc: false }, ltc: true, folder: "f1", folderName: "Show", outs: [],
        songs: [{ clip: "c9", folder: "f1", name: "Đang tải", audio: "a9", hash: null }],
        cues: [{ id: "q", name: "Q", color: "#fff", mode: "t", address: "/q", folderId: "f1", midiKey: "n:10:36", enabled: true }] },
      resolume: { ok: true, host: "10.0.0.5", port: 8080, layers: 4, error: "" }, midi: { name: "Tavrik", error: null },
      firing: true,
    }),
    clock: { running: true, pos: 62 * 30 + 15, fps: 30, folder: "f1", at: 0, recv: await page.evaluate(() => performance.now()) },
    log: [
      { ms: 2, song: "a", pad: "Snare", label: "Snare → Q", color: "#2ad4ff", frame: 12.345, tSong: 1.23456, lateMs: -2, rec: false, live: true },
      { ms: 1, song: "a", pad: "Kick", label: "Kick", color: "#ff2d55", frame: 10, tSong: 1, lateMs: 0.04, rec: true, live: true },
      { ms: 0, song: "a", pad: "Hat", label: "Hat", color: "#ffd32a", frame: 9, tSong: 0.9, lateMs: 0, rec: true, live: false },
    ],
    fired: 2,
  });
  assert.match(await page.getByTestId("tc-clock").textContent(), /^00:01:0[23]:\d\d$/);
  assert.equal(await shown(page.getByTestId("play-chip")), "▶ ĐANG CHẠY · LTC");
  assert.equal(await page.getByTestId("link-chip").getAttribute("title"), "Tollix 2.4.0 · Đã liên kết");
  assert.equal(await page.getByTestId("arm").textContent(), "● ĐANG BẤM");
  assert.equal(await page.getByTestId("res-chip").getAttribute("title"), "10.0.0.5:8080 · 4 layers");
  assert.equal(await ids(page, "warn-play"), 1);
  assert.deepEqual(await page.getByTestId("log-rec").allTextContents(), ["●SnareLIVE-2.0ms", "●KickREC+LIVE+0.0ms", "●HatREC"]);
  assert.equal(await page.getByTestId("log-rec").first().getAttribute("title"), "Snare → Q · 1.235 s · frame 12.35");
  assert.equal(await page.getByTestId("counts").textContent(), "17 ● · 3");
  // A clip being fetched shows under the timeline heading and cannot be selected.
  const fetching = page.getByTestId("song-fetching");
  assert.equal(await fetching.textContent(), "Đang tảiĐang lấy nhạc…");
  await fetching.click();
  assert.equal(await page.evaluate(() => window.__TAVRIK_STORE__.getState().hash), null);
  await shot(page, "linked");

  // The timecode runs while the clock runs, frames 0 to 29 at 29.97.
  await put(page, { clock: { running: false, pos: 29, fps: 29.97, folder: null, at: 0, recv: 0 } });
  assert.equal(await page.getByTestId("tc-clock").textContent(), "00:00:00:29");
  await put(page, { clock: { running: false, pos: 45, fps: 0, folder: null, at: 0, recv: 0 } });
  assert.equal(await page.getByTestId("tc-clock").textContent(), "00:00:01:15");


  // The settings window over the same snapshot; commands that are not built leave it as it is.
  await page.getByTestId("settings-btn").click();
  const win = page.getByTestId("settings");
  await win.waitFor();
  assert.match(await win.locator(".modal-head small").textContent(), /^Tavrik 1\.6\.1$/);
  assert.equal(await page.getByTestId("data-dir").textContent(), `Thư mục dữ liệu: ${program.dataDir}`);
  assert.equal(await page.getByTestId("midi-hint").textContent(), "● Tavrik");
  assert.deepEqual(await page.getByTestId("set-midi-port").locator("option").allTextContents(), ["Cổng ảo \"Tavrik\""]);
  assert.equal(await page.getByTestId("osc-from-tc-on").count(), 1);
  assert.equal(await page.getByTestId("res-prefs").textContent(),
    "Không thấy Preferences của Resolume trên máy này (Resolume ở máy khác?): dùng cổng ghi ở trên.");
  assert.equal(await page.getByTestId("set-export").isDisabled(), true);
  assert.equal(await page.getByTestId("ui-scale").textContent(), "100%");
  await page.getByTestId("ui-bigger").click();
  await until(page, () => document.querySelector('[data-testid="ui-scale"]').textContent === "110%");
  assert.equal(await page.getByTestId("ui-fit").textContent(), "Vừa cửa sổ (Ctrl+0)");
  await shot(page, "settings");
  await page.getByTestId("ui-fit").click();
  await page.mouse.click(5, 5);
  await win.waitFor({ state: "detached" });
});
