// The timeline canvas exported at fixed views and page scales, to tell
// whether a change to the drawing changed the picture: the timeline case
// (a 10-minute song, 16 pads pressing on every beat, all 8 analysis lanes,
// 1480×920) drawn at 8 views × 3 scales, each canvas's PNG given as a SHA-256.
// The test song's noise differs from run to run: SONG names a file that the
// first run writes the song to and later runs draw instead. Two builds drew
// the same pictures when their lists are the same.
// usage: scripts/node bench/page/timeline_export.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR SONG
import { createHash } from "node:crypto";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { finish } from "../../tests/e2e/harness.mjs";
import { openTimelineCase } from "./timeline_case.mjs";

const songFile = process.argv[6];
// start and span, s; a start past the song's end stands for "the song's last span".
const VIEWS = [[0, Infinity], [100, 30], [100, 4], [296.9216893, 30], [0, 60], [Infinity, 10], [300.5, 2], [250, 120]];
const SCALE_STEPS = [0, 1, 3]; // Ctrl+= presses from 100 %

try {
  const opened = await openTimelineCase();
  const { page } = opened;
  let song = opened.song;
  if (songFile && existsSync(songFile)) {
    song = JSON.parse(readFileSync(songFile, "utf8"));
    await page.evaluate((s) => window.__TAVRIK_STORE__.setState({ song: s }), song);
  } else if (songFile) writeFileSync(songFile, JSON.stringify(song));
  const dur = song.analysis.duration;
  let steps = 0;
  for (const want of SCALE_STEPS) {
    for (; steps < want; steps++) await page.keyboard.press("Control+Equal");
    await page.waitForTimeout(500);
    for (const [start, span] of VIEWS) {
      const s = Math.min(span, dur);
      const v = { start: Math.min(start, dur - s), span: s };
      const png = await page.evaluate(async (v) => {
        const st = window.__TAVRIK_STORE__;
        st.setState({ view: { ...st.getState().view, ...v, follow: false } });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const c = document.querySelector('[data-testid="wave"]');
        return `${c.width}x${c.height} ${c.toDataURL("image/png")}`;
      }, v);
      const [size, data] = png.split(" ");
      const hash = createHash("sha256").update(data).digest("hex").slice(0, 16);
      console.log(`scale step ${want}, view ${v.start.toFixed(3)} + ${v.span.toFixed(3)} s, ${size}: ${hash}`);
    }
  }
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
