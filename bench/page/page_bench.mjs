// The page's frame harness: the program headless with the fake Tollix playing
// a 10-minute song, the page in Chromium, every animation frame measured for
// a while. Frame time: from the animation callback's start to a MessageChannel
// message posted at its end (so it spans the frame's own work, layout and
// paint); interval: from one callback's start to the next.
// usage: scripts/node bench/page/page_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [SECONDS=60]
import { finish, openApp, shot, startProgram, until } from "../../tests/e2e/harness.mjs";
import { FPS, SONG_S, startTollixWithSong } from "./timeline_case.mjs";

const seconds = Number(process.argv[6] ?? 60);

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, p50: at(0.5), p99: at(0.99), max: v[v.length - 1], over: v.filter((x) => x > 16.7).length,
    // An interval of 1.5 frames or more is a frame the display did not get.
    missed: v.filter((x) => x > 25).length };
}

const fmt = (name, s) =>
  `${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  ` +
  `over 16.7 ms: ${s.over}  over 25 ms: ${s.missed}`;

try {
  const { tc } = await startTollixWithSong();
  const program = await startProgram({ env: { TAVRIK_TC_PORT: String(tc.link) } });
  const { page } = await openApp(program);
  // The song arrives from Tollix and is analysed before the clock runs.
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, undefined, 180000).catch(() =>
    console.log("note: no analysed song reached the page; measuring the shell as it is"));
  await tc.send(`stream 0 ${FPS} 100 f1`);
  await page.waitForTimeout(1000);

  const result = await page.evaluate((ms) => new Promise((resolve) => {
    const frames = [], intervals = [];
    const ch = new MessageChannel();
    let start = 0, last = 0;
    ch.port1.onmessage = () => frames.push(performance.now() - start);
    const end = performance.now() + ms;
    const tick = (now) => {
      start = performance.now();
      if (last) intervals.push(now - last);
      last = now;
      if (start > end) return resolve({ frames, intervals });
      ch.port2.postMessage(0);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), seconds * 1000);
  await shot(page, "bench-end");
  await tc.send("stop");
  console.log(`page frames over ${seconds} s with the Tollix clock running (${SONG_S / 60}-minute song)`);
  console.log(fmt("frame time", stats(result.frames)));
  console.log(fmt("interval", stats(result.intervals)));
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
