// Listen on long songs as the performer meets it, each case in a fresh program
// (on one data folder, so the songs stay analysed) and a fresh page whose audio
// output was started on a short song first: the wait from ▶ Listen to the first
// sound at 0:00, 30:00 and 55:00 of a 60-minute MP3 and Ogg Vorbis file (one
// minute of clicks joined and encoded once), beside a 2-minute song of the same
// format heard the first time; a second Listen pressed while the first one's
// sound still comes in (a 10-minute song, whose whole preview comes behind its
// first part, and the 60-minute one, heard from parts alone), timed from its
// own press; the tab's memory while a 2-hour MP3 plays for a minute, beside a
// 2-minute and a 60-minute one; and, from outside the page, a part asked while
// the whole 60-minute preview is being made.
import path from "node:path";
import { call, longMp3, openApp, startProgram, tempDir } from "../../tests/e2e/harness.mjs";
import { analysed, choose, firstSoundMs, freshPage, listenWait, median, mp3, notePress, peakRendererMb, stopListen } from "./listening.mjs";

const STEREO = ["-ac", "2", "-ar", "44100"];
const ALL_FORMATS = { mp3: [...STEREO, "-b:a", "192k"], ogg: [...STEREO, "-q:a", "5"] };
// LISTEN_FORMATS=mp3 runs the cases of those formats alone.
const FORMATS = Object.fromEntries(
  Object.entries(ALL_FORMATS).filter(([ext]) => (process.env.LISTEN_FORMATS ?? "mp3,ogg").split(",").includes(ext)));
const HOUR_STARTS = [0, 1800, 3300];
// The second Listen: pressed this long after the first one sounded, from the middle of the song.
const SECOND_AFTER_MS = 300;
const MEMORY_HEARD_MS = 60000;

async function inFreshProgram(dataDir, warm, body) {
  const program = await startProgram({ dataDir });
  const { context, page } = await openApp(program);
  try {
    await choose(page, warm);
    await listenWait(page);
    return await body(page);
  } finally {
    await context.close();
    await program.stop();
  }
}

const setCursor = (page, t) => page.evaluate((x) => window.__TAVRIK_STORE__.setState({ cursor: x }), t);
const previewT = (page) => page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.t);

// A Listen from 0:00, then SECOND_AFTER_MS after its first sound one from the
// middle; gives the second's wait and where it started.
async function secondListen(page, hash, durationSec) {
  await choose(page, hash, 0);
  await notePress(page);
  await page.getByTestId("listen").click();
  await firstSoundMs(page);
  await page.waitForTimeout(SECOND_AFTER_MS);
  await stopListen(page);
  await setCursor(page, durationSec * 0.6);
  await notePress(page);
  await page.getByTestId("listen").click();
  const ms = await firstSoundMs(page);
  const from = await previewT(page);
  await stopListen(page);
  return { ms, from };
}

// The renderers' largest resident size, the script heap and the largest
// answer the page got while `hash` plays from 0:00.
async function heardForAMinute(page, hash, warm) {
  let answerMax = 0;
  const largest = ({ payload }) => typeof payload !== "string" && (answerMax = Math.max(answerMax, payload.length));
  page.on("websocket", (ws) => ws.on("framereceived", largest));
  // The page again, its socket watched from its start.
  await freshPage(page, warm);
  await choose(page, hash, 0);
  const peak = peakRendererMb();
  await page.getByTestId("listen").click();
  await page.waitForTimeout(MEMORY_HEARD_MS);
  const heapMb = await page.evaluate(() => performance.memory.usedJSHeapSize / 1048576);
  const playing = await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing);
  const mb = peak();
  if (playing) await stopListen(page);
  return { mb, heapMb, playing, answerMb: answerMax / 1e6 };
}

// preview_audio from outside the page; gives the ms and the bytes of its answer.
async function invoke(program, args) {
  const t0 = performance.now();
  const res = await fetch(`${program.base}/invoke/preview_audio?t=${program.token}`, { method: "POST", body: JSON.stringify(args) });
  const bytes = (await res.arrayBuffer()).byteLength;
  return { ms: performance.now() - t0, bytes };
}

async function partBehindWhole(dataDir, hash) {
  const program = await startProgram({ dataDir });
  try {
    const whole = invoke(program, { hash });
    await new Promise((r) => setTimeout(r, 300));
    const part = await invoke(program, { hash, first: 2400 * 22050, count: 20 * 22050 });
    return { part, whole: await whole };
  } finally {
    await program.stop();
  }
}

const cell = (xs, base) => `${median(xs).toFixed(0).padStart(7)} ${base ? (median(xs) / median(base)).toFixed(2) + "×" : ""}`.padEnd(14);

// `memory`: with the tab's memory while a 2-hour song plays.
export async function longListens(rounds, memory = true) {
  const dir = tempDir();
  const files = { warm: mp3(dir, "warm", 3) };
  for (const [ext, args] of Object.entries(FORMATS)) {
    files[ext + "2"] = longMp3(dir, ext + "-two", 2, 124, args, ext);
    files[ext + "10"] = longMp3(dir, ext + "-ten", 10, 124, args, ext);
    files[ext + "60"] = longMp3(dir, ext + "-sixty", 60, 124, args, ext);
  }
  if (memory) files.mp3120 = longMp3(dir, "mp3-two-hours", 120, 124, ALL_FORMATS.mp3);
  const dataDir = path.join(dir, "data");
  const hashes = {};
  {
    const program = await startProgram({ dataDir });
    const { context, page } = await openApp(program);
    const opened = (await call(page, "open_files", { paths: Object.values(files) })).ok;
    Object.keys(files).forEach((k, i) => (hashes[k] = opened[i].hash));
    const t0 = Date.now();
    for (const h of Object.values(hashes)) await analysed(page, h);
    console.log(`long songs analysed in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    await context.close();
    await program.stop();
  }
  const first = (hash, at) => inFreshProgram(dataDir, hashes.warm, async (page) => (await choose(page, hash, at), listenWait(page)));
  const second = (hash, sec) => inFreshProgram(dataDir, hashes.warm, (page) => secondListen(page, hash, sec));
  const got = {};
  for (let r = 0; r < rounds; r++) {
    for (const ext of Object.keys(FORMATS)) {
      const g = (got[ext] ??= { two: [], 0: [], 1800: [], 3300: [], second10: [], second60: [] });
      g.two.push(await first(hashes[ext + "2"], 0));
      for (const at of HOUR_STARTS) g[at].push(await first(hashes[ext + "60"], at));
      for (const [key, min] of [["second10", 10], ["second60", 60]]) {
        const x = await second(hashes[ext + min], min * 60);
        if (Math.abs(x.from - min * 36) > 1) throw new Error(`the second Listen started at ${x.from} s, not ${min * 36} s`);
        g[key].push(x.ms);
      }
      console.log(`round ${r + 1}, ${ext}: 2-minute ${g.two.at(-1).toFixed(0)} ms; 60-minute from 0:00 / 30:00 / 55:00 ` +
        `${HOUR_STARTS.map((at) => g[at].at(-1).toFixed(0)).join(" / ")} ms; second Listen on 10 / 60 minutes ` +
        `${g.second10.at(-1).toFixed(0)} / ${g.second60.at(-1).toFixed(0)} ms`);
    }
  }
  const heard = {};
  for (const k of memory ? ["mp32", "mp360", "mp3120"] : []) heard[k] = await inFreshProgram(dataDir, hashes.warm, (page) => heardForAMinute(page, hashes[k], hashes.warm));
  const behind = {};
  for (const ext of Object.keys(FORMATS)) behind[ext] = await partBehindWhole(dataDir, hashes[ext + "60"]);

  console.log(`wait from ▶ Listen to the first sound, ms and × the 2-minute song (median of ${rounds} rounds, each in a fresh program; goal ≤ 1.5×)`);
  console.log(["format", "2-minute", "60 min 0:00", "60 min 30:00", "60 min 55:00", "2nd, 10 min", "2nd, 60 min"].map((c, i) => (i ? c.padEnd(14) : c.padEnd(7))).join(" "));
  for (const [ext, g] of Object.entries(got))
    console.log([ext.padEnd(7), cell(g.two), ...[...HOUR_STARTS, "second10", "second60"].map((k) => cell(g[k], g.two))].join(" "));
  console.log(`(2nd: a Listen from 6:00 or 36:00 pressed ${SECOND_AFTER_MS} ms after one from 0:00 sounded, timed from its own press)`);
  if (memory) console.log(`the tab while an MP3 plays from 0:00 for ${MEMORY_HEARD_MS / 1000} s: renderers' largest resident size, script heap at the end`);
  for (const [k, label] of memory ? [["mp32", "2-minute"], ["mp360", "60-minute"], ["mp3120", "2-hour"]] : []) {
    const m = heard[k];
    console.log(`${label.padEnd(10)} ${m.mb.toFixed(0).padStart(6)} MB ${m.heapMb.toFixed(1).padStart(7)} MB heap, largest answer ${m.answerMb.toFixed(2)} MB${m.playing ? "" : "   (stopped before the minute)"}`);
  }
  for (const [ext, b] of Object.entries(behind))
    console.log(`${ext}: a 20 s part from 40:00 asked 0.3 s after the whole 60-minute preview: ${b.part.ms.toFixed(0)} ms (${(b.part.bytes / 1e6).toFixed(2)} MB); ` +
      `the whole: ${b.whole.ms.toFixed(0)} ms (${(b.whole.bytes / 1e6).toFixed(1)} MB)`);
}
