// The timeline's frame figures: a 10-minute song with 16 enabled pads that
// press about once per beat and all 8 analysis lanes shown, in Chromium at
// 1480×920; 60 s of preview with follow on, then 60 s on the fake Tollix's
// clock. Prints frame time and interval (p50, p99, max), frames over 16.7 ms
// and static-layer redraws per second (draws into the off-screen layer).
// usage: scripts/node bench/page/timeline_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [SECONDS=60]
import { finish, shot, until } from "../../tests/e2e/harness.mjs";
import { FPS, LANES, SONG_S, openTimelineCase, startPreview } from "./timeline_case.mjs";

const seconds = Number(process.argv[6] ?? 60);

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, p50: at(0.5), p99: at(0.99), max: v[v.length - 1], over: v.filter((x) => x > 16.7).length };
}
const fmt = (name, s) =>
  `  ${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  over 16.7 ms: ${s.over}`;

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

try {
  const { tc, page, song, presses } = await openTimelineCase();
  // 60 s of preview with follow on.
  await startPreview(page);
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
