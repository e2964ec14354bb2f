// The timeline's frame figures: a 10-minute song with 16 enabled pads that
// press about once per beat and all 8 analysis lanes shown, in Chromium at
// 1480×920; 60 s of preview with follow on, then 60 s on the fake Tollix's
// clock. Prints frame time and interval (p50, p99, max), frames over 16.7 ms
// and static-layer redraws per second (draws into the off-screen layer).
// usage: scripts/node bench/page/timeline_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [SECONDS=60]
import path from "node:path";
import { call, finish, openApp, shot, startProgram, startTollix, tempDir, until, writeWav } from "../../tests/e2e/harness.mjs";

const seconds = Number(process.argv[6] ?? 60);
const SONG_S = 600;
const FPS = 30;
const LANES = ["accent", "hit", "kick", "snare", "clap", "hat", "bass", "vocal"];

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, p50: at(0.5), p99: at(0.99), max: v[v.length - 1], over: v.filter((x) => x > 16.7).length };
}
const fmt = (name, s) =>
  `  ${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  over 16.7 ms: ${s.over}`;

// Counts clears of canvases that are not in the page: the timeline's static layer.
const countLayerDraws = () => {
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  window.__layerDraws = 0;
  CanvasRenderingContext2D.prototype.clearRect = function (...a) {
    if (!this.canvas.isConnected) window.__layerDraws++;
    return clear.apply(this, a);
  };
};

const measure = (page, ms) =>
  page.evaluate((ms) => new Promise((resolve) => {
    const frames = [], intervals = [];
    const ch = new MessageChannel();
    let start = 0, last = 0;
    const draws0 = window.__layerDraws;
    ch.port1.onmessage = () => frames.push(performance.now() - start);
    const end = performance.now() + ms;
    const tick = (now) => {
      start = performance.now();
      if (last) intervals.push(now - last);
      last = now;
      if (start > end) return resolve({ frames, intervals, draws: window.__layerDraws - draws0 });
      ch.port2.postMessage(0);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), ms);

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

try {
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

  // 60 s of preview with follow on.
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, 20000);
  const preview = await measure(page, seconds * 1000);
  await shot(page, "preview");
  await page.getByTestId("listen").click();

  // 60 s on the Tollix clock.
  await tc.send(`stream ${30 * FPS} ${FPS} 100 f1`);
  await until(page, () => window.__TAVRIK_STORE__.getState().clock.running, undefined, 20000);
  const tollix = await measure(page, seconds * 1000);
  await shot(page, "tollix");
  await tc.send("stop");

  const pads = song.doc.pads.filter((p) => p.enabled).length;
  console.log(`timeline, ${SONG_S / 60}-minute song, ${pads} pads on, ${presses} presses, ${LANES.length} lanes, 1480×920`);
  for (const [name, r] of [["preview, follow on", preview], ["Tollix clock", tollix]]) {
    console.log(`${name}, ${seconds} s:`);
    console.log(fmt("frame time", stats(r.frames)));
    console.log(fmt("interval", stats(r.intervals)));
    console.log(`  static-layer redraws: ${r.draws} (${(r.draws / seconds).toFixed(2)} per second)`);
  }
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
