// Page II's timeline case, shared by the page benchmarks: the fake Tollix with
// a 10-minute song, the program headless with that song analysed, 16 enabled
// pads pressing on every beat and all 8 analysis lanes shown, in Chromium at
// 1480×920. The static layer's redraws are counted in `window.__layerDraws`.
import path from "node:path";
import { call, openApp, startProgram, startTollix, tempDir, until, writeWav } from "../../tests/e2e/harness.mjs";

export const SONG_S = 600;
export const FPS = 30;
export const LANES = ["accent", "hit", "kick", "snare", "clap", "hat", "bass", "vocal"];

// Counts clears of canvases that are not in the page: the timeline's static layer.
const countLayerDraws = () => {
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  window.__layerDraws = 0;
  CanvasRenderingContext2D.prototype.clearRect = function (...a) {
    if (!this.canvas.isConnected) window.__layerDraws++;
    return clear.apply(this, a);
  };
};

// Keeps every lane shown even when the engine cannot store the setting.
const keepLanes = (page) =>
  page.evaluate((lanes) => {
    const st = window.__TAVRIK_STORE__;
    const put = () => {
      const s = st.getState().s;
      if (s && s.settings.showLanes.length !== lanes.length) st.setState({ s: { ...s, settings: { ...s.settings, showLanes: lanes } } });
    };
    put();
    st.subscribe(put);
  }, LANES);

// The fake Tollix with the 10-minute song on its timeline and its audio file.
export async function startTollixWithSong() {
  const tc = await startTollix();
  const wav = writeWav(path.join(tempDir(), "ten-minutes.wav"), SONG_S, 124);
  await tc.send(`answer-file /audio/a1 audio/wav ${wav}`);
  await tc.send(`answer /state application/json ${JSON.stringify({
    fps: FPS, project: "Bench", playingFolderId: "f1", rec: { armed: true, midi: true },
    folders: [{ id: "f1", name: "Main" }],
    music: [{ id: "m1", folderId: "f1", name: "Ten minutes", audio: "a1", mime: "audio/wav",
      startFrame: 0, durationFrames: SONG_S * FPS, audioOffset: 0, audioDuration: SONG_S }],
  })}`);
  await tc.send("hello 2.4.0");
  return { tc, wav };
}

export async function openTimelineCase() {
  const { tc, wav } = await startTollixWithSong();
  const program = await startProgram({ env: { TAVRIK_TC_PORT: String(tc.link) } });
  const { page, context } = await openApp(program);
  await context.addInitScript(countLayerDraws);
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const hash = (await call(page, "open_files", { paths: [wav] })).ok[0].hash;
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, undefined, 300000);
  await call(page, "set_settings", { patch: { showLanes: LANES } });

  // 16 enabled pads, each pressing on every beat.
  const doc = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.doc);
  for (const p of doc.pads) Object.assign(p, { enabled: true, rule: { ...p.rule, source: "beat", min: 0, every: 1, kinds: [], ranges: [], pos: [] } });
  await call(page, "save_song", { doc });
  const song = (await call(page, "get_song", { hash })).ok;
  await page.evaluate((s) => window.__TAVRIK_STORE__.setState({ song: s }), song);
  await keepLanes(page);
  const presses = song.presses.reduce((a, l) => a + l.length, 0);
  await page.getByTestId("wave").waitFor();
  await page.waitForTimeout(1000);
  return { tc, page, song, hash, presses };
}

// Starts the preview with follow on, as the timeline case plays it.
export async function startPreview(page) {
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, 20000);
}
