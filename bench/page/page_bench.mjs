// The page's frame harness: the program headless with the fake Tollix playing
// a 10-minute song, the page in Chromium, every animation frame measured for
// a while. Frame time: from the animation callback's start to a MessageChannel
// message posted at its end (so it spans the frame's own work, layout and
// paint); interval: from one callback's start to the next.
// usage: scripts/node bench/page/page_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [SECONDS=60]
import { finish, openApp, shot, startProgram, until } from "../../tests/e2e/harness.mjs";
import { measureFrames, stats } from "./frames.mjs";
import { FPS, SONG_S, startTollixWithSong } from "./timeline_case.mjs";

const seconds = Number(process.argv[6] ?? 60);

const fmt = (name, s) =>
  `${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  ` +
  `over 16.7 ms: ${s.over}  over 25 ms: ${s.missed}`;
// An interval of 1.5 frames or more is a frame the display did not get.
const withMissed = (values) => ({ ...stats(values), missed: stats(values, 25).over });

try {
  const { tc } = await startTollixWithSong();
  const program = await startProgram({ env: { TAVRIK_TC_PORT: String(tc.link) } });
  const { page } = await openApp(program);
  // The song arrives from Tollix and is analysed before the clock runs.
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, undefined, 180000).catch(() =>
    console.log("note: no analysed song reached the page; measuring the shell as it is"));
  await tc.send(`stream 0 ${FPS} 100 f1`);
  await page.waitForTimeout(1000);

  const result = await measureFrames(page, seconds * 1000);
  await shot(page, "bench-end");
  await tc.send("stop");
  console.log(`page frames over ${seconds} s with the Tollix clock running (${SONG_S / 60}-minute song)`);
  console.log(fmt("frame time", withMissed(result.frames)));
  console.log(fmt("interval", withMissed(result.intervals)));
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
