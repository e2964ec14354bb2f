// Panning the timeline: the timeline case (a 10-minute song, 16 pads pressing
// on every beat, all 8 analysis lanes, 1480×920) with the window moved on every
// animation frame, so that every frame redraws the static layer. Near the whole
// song (the song less 10 s, which leaves room to pan) and zoomed in to 30 s.
// Prints frame time and interval (p50, p99, max), frames over 16.7 ms and the
// static-layer redraws.
// The test song's noise differs from run to run: to compare pictures between
// builds, TAVRIK_PAN_SONG names a file that the first run writes the song to
// and later runs draw instead.
// usage: scripts/node bench/page/pan_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [SECONDS=20]
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { finish, shot } from "../../tests/e2e/harness.mjs";
import { measureFrames, printFrames } from "./frames.mjs";
import { LANES, SONG_S, openTimelineCase } from "./timeline_case.mjs";

const seconds = Number(process.argv[6] ?? 20);


// Moves the window by `stepSec` each frame between 0 and `roomSec`, back and forth.
const startPanning = (page, spanSec, roomSec, stepSec) =>
  page.evaluate(([spanSec, roomSec, stepSec]) => {
    const st = window.__TAVRIK_STORE__;
    let start = 0;
    let dir = 1;
    cancelAnimationFrame(window.__panRaf ?? 0);
    const pan = () => {
      if (start + dir * stepSec > roomSec || start + dir * stepSec < 0) dir = -dir;
      start += dir * stepSec;
      st.setState({ view: { ...st.getState().view, start, span: spanSec, follow: false } });
      window.__panRaf = requestAnimationFrame(pan);
    };
    window.__panRaf = requestAnimationFrame(pan);
  }, [spanSec, roomSec, stepSec]);

try {
  const opened = await openTimelineCase();
  const { page, presses } = opened;
  let song = opened.song;
  const songFile = process.env.TAVRIK_PAN_SONG;
  if (songFile && existsSync(songFile)) {
    song = JSON.parse(readFileSync(songFile, "utf8"));
    await page.evaluate((s) => window.__TAVRIK_STORE__.setState({ song: s }), song);
  } else if (songFile) writeFileSync(songFile, JSON.stringify(song));
  const dur = song.analysis.duration;
  const pads = song.doc.pads.filter((p) => p.enabled).length;
  console.log(`timeline panning, ${SONG_S / 60}-minute song, ${pads} pads on, ${presses} presses, ${LANES.length} lanes, 1480×920`);
  // Still pictures at fixed windows, to compare the drawing between builds.
  for (const [name, start, span] of [["whole-song", 0, dur], ["zoomed", 100, 30], ["close", 100, 4]]) {
    await page.evaluate(([start, span]) => {
      const st = window.__TAVRIK_STORE__;
      st.setState({ view: { ...st.getState().view, start, span, follow: false } });
    }, [start, span]);
    await page.waitForTimeout(300);
    await shot(page, `still-${name}`);
  }
  for (const [name, span, room, step] of [["whole song", dur - 10, 10, 0.5], ["30 s", 30, 60, 0.25]]) {
    await startPanning(page, span, room, step);
    const r = await measureFrames(page, seconds * 1000);
    await shot(page, `pan-${name.replace(/\s+/g, "-")}`);
    printFrames(name, seconds, r);
  }
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
