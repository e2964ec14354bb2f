// The top bar and song list with the fake Tollix: the link, transport,
// timecode, REC and folder chips, the label fit levels (also at 180 %), a song placed on the
// Tollix timeline, and the note when removing it.
import assert from "node:assert/strict";
import path from "node:path";
import { needCommands, openApp, run, shot, startProgram, startTollix, tempDir, until, writeWav } from "./harness.mjs";

const STATE = {
  fps: 30, project: "E2E", playingFolderId: "f1", rec: { armed: true, midi: true },
  folders: [{ id: "f1", name: "Show chính" }],
  music: [{ id: "m1", folderId: "f1", name: "Trên timeline", audio: "a1", mime: "audio/wav",
    startFrame: 0, durationFrames: 600, audioOffset: 0, audioDuration: 20 }],
};

// The top bar's chips whose content is wider than the chip: cut.
const cutChips = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="topbar"] .chip')]
      .filter((c) => c.offsetParent !== null && c.scrollWidth - c.clientWidth > 1.5)
      .map((c) => c.dataset.testid),
  );

await run("page tollix test", async () => {
  const tc = await startTollix();
  const wav = writeWav(path.join(tempDir(), "a1.wav"), 20);
  await tc.send(`answer-file /audio/a1 audio/wav ${wav}`);
  await tc.send(`answer /state application/json ${JSON.stringify(STATE)}`);
  await tc.send("hello 2.4.0");
  const program = await startProgram({ env: { TAVRIK_TC_PORT: String(tc.link) } });
  const { page } = await openApp(program);
  await needCommands(page, ["get_state"]);

  // Linked: the chips of the transport appear.
  await until(page, () => window.__TAVRIK_STORE__.getState().s?.link?.linked);
  await page.getByTestId("play-chip").waitFor();
  assert.match(await page.getByTestId("link-chip").getAttribute("title"), /^Tollix 2\.4\.0 · Đã liên kết$/);
  assert.match(await page.getByTestId("rec-chip").getAttribute("title"), /REC MIDI đang bật/);
  assert.equal(await page.getByTestId("folder-chip").textContent(), "📁 Show chính");
  const streamedMs = Date.now();
  await tc.send("stream 1815 30 100 f1");
  await until(page, () => window.__TAVRIK_STORE__.getState().clock.running);
  const shown = await until(page, () => {
    const text = document.querySelector('[data-testid="tc-clock"]').textContent;
    return /^00:01:\d\d:\d\d$/.test(text) && text;
  });
  // The timecode runs on from the streamed 60.5 s: never before it, and no further than the time since.
  const [hh, mm, ss, ff] = shown.split(":").map(Number);
  const shownS = hh * 3600 + mm * 60 + ss + ff / 30;
  const sinceS = (Date.now() - streamedMs) / 1000;
  assert.ok(shownS >= 60.5 && shownS <= 60.5 + sinceS + 0.1, `${shown} ${sinceS} s after the stream began`);
  assert.match(await page.getByTestId("play-chip").textContent(), /▶ ĐANG CHẠY/);
  await shot(page, "linked-playing");

  // Narrower, without automatic size: first the folder chip goes, then short labels, then the transport
  // word, last every label but the timecode; no chip is cut at any width.
  await page.evaluate(() => window.__TAVRIK_UI__.setAuto(false));
  const levels = [];
  for (const w of [1480, 1200, 1100, 1000, 900, 800]) {
    await page.setViewportSize({ width: w, height: 800 });
    levels.push(await fitAt(page, w));
    assert.deepEqual(await cutChips(page), [], `${w} px`);
  }
  assert.deepEqual([...levels].sort((a, b) => a - b), levels, levels.join());
  assert.equal(levels[0], 0);
  assert.equal(levels.at(-1), 4);
  await shot(page, "fit-4");
  // The default window at 180 %: the chips give way whole.
  await page.setViewportSize({ width: 1480, height: 920 });
  await page.evaluate(() => window.__TAVRIK_UI__.setAuto(true));
  for (let i = 0; i < 7; i++) await page.keyboard.press("Control+Equal");
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1.8);
  await framesDrawn(page);
  assert.deepEqual(await cutChips(page), []);
  assert.match(await page.getByTestId("tc-clock").innerText(), /^\d\d:\d\d:\d\d:\d\d$/);
  await shot(page, "scale-180");
  await page.keyboard.press("Control+Digit0");
  await until(page, () => window.__TAVRIK_UI__.get().scale === 1);
  await tc.send("stop");

  // The placed song lists under the timeline heading; removing it says why not, and asks nothing.
  const row = page.getByTestId("song");
  await row.waitFor({ timeout: 60000 });
  assert.match(await page.getByTestId("songs").innerText(), /Trên timeline Tollix/);
  await row.hover();
  await page.getByTestId("song-remove").click();
  await page.getByTestId("song-msg").waitFor();
  assert.equal(await page.getByTestId("song-msg").textContent(), "Không xoá được: bài đang nằm trên timeline Tollix.");
  assert.equal(await page.getByTestId("confirm").count(), 0);
  await shot(page, "placed-note");
});

// The top bar's fit level once the page has taken width `w`: the resize is
// seen in one frame, measured in the next and drawn after it, however slowly
// a busy machine draws them.
async function fitAt(page, w) {
  await until(page, (width) => window.innerWidth === width, w);
  await framesDrawn(page);
  return Number(await page.getByTestId("topbar").getAttribute("data-fit"));
}

// Three frames drawn: the top bar has measured its chips and taken its level.
async function framesDrawn(page) {
  await page.evaluate(() => new Promise((done) => {
    let frames = 3;
    const next = () => (--frames ? requestAnimationFrame(next) : setTimeout(done, 0));
    requestAnimationFrame(next);
  }));
}
