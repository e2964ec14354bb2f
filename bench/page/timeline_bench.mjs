// The timeline's frame figures: a 10-minute song with 16 enabled pads that
// press about once per beat and all 8 analysis lanes shown, in Chromium at
// 1480×920; 60 s of preview with follow on, then 60 s on the fake Tollix's
// clock. Prints frame time and interval (p50, p99, max), frames over 16.7 ms
// and static-layer redraws per second (draws into the off-screen layer).
// usage: scripts/node bench/page/timeline_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [SECONDS=60]
import { finish, shot, until } from "../../tests/e2e/harness.mjs";
import { measureFrames, printFrames } from "./frames.mjs";
import { FPS, LANES, SONG_S, openTimelineCase, startPreview } from "./timeline_case.mjs";

const seconds = Number(process.argv[6] ?? 60);



try {
  const { tc, page, song, presses } = await openTimelineCase();
  // 60 s of preview with follow on.
  await startPreview(page);
  const preview = await measureFrames(page, seconds * 1000);
  await shot(page, "preview");
  await page.getByTestId("listen").click();

  // 60 s on the Tollix clock.
  await tc.send(`stream ${30 * FPS} ${FPS} 100 f1`);
  await until(page, () => window.__TAVRIK_STORE__.getState().clock.running, undefined, 20000);
  const tollix = await measureFrames(page, seconds * 1000);
  await shot(page, "tollix");
  await tc.send("stop");

  const pads = song.doc.pads.filter((p) => p.enabled).length;
  console.log(`timeline, ${SONG_S / 60}-minute song, ${pads} pads on, ${presses} presses, ${LANES.length} lanes, 1480×920`);
  for (const [name, r] of [["preview, follow on", preview], ["Tollix clock", tollix]]) {
    printFrames(name, seconds, r);
  }
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
