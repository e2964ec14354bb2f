// What Listen with stems costs the page on a song (10 minutes unless told), beside the same
// song heard without them: the program headless with the test separation
// model, the song an MP3 (44.1 kHz stereo) split into stems once, the page in
// Chromium following the pads ("🔗 Theo pad" on, so the stems play alone) or
// not (off: no stem is fetched). Each round reloads the page, lets it settle,
// presses ▶ Listen from 0:00 and from its middle and listens for a while, and
// measures the wait from the press to the first sound and to the stems heard
// alone, the long tasks of the page's main thread meanwhile (50 ms or more of
// their own CPU time, from a trace: wall time counts a busy machine's
// descheduling; the heap the page before the reload left is collected first; the
// two longest with where their time went), and the tab's memory: the largest
// resident size of the browser's renderer processes, sampled every 0.5 s (the
// stems' samples live there, outside the script heap).
// usage: scripts/node bench/page/stems_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [ROUNDS=3] [LISTEN_S=40] [SONG_MIN=10]
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, call, finish, longMp3, openApp, startProgram, tempDir, until } from "../../tests/e2e/harness.mjs";
import { BLINK_GC, collectGarbage, endTrace, heldIn, mainThreadTasks, startTrace } from "../../tests/e2e/tasks.mjs";
import { firstSoundMs, median, mp3, notePress, peakRendererMb, stopListen, watchStemsHeard } from "./listening.mjs";

const rounds = Number(process.argv[6] ?? 3);
const LISTEN_MS = Number(process.argv[7] ?? 40) * 1000;
const SONG_SEC = Number(process.argv[8] ?? 10) * 60;
const SETTLE_MS = 5000;
const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const LONG_MS = 50;
const SHOWN = 2; // the longest tasks of each Listen shown with where their time went

// Presses ▶ Listen from `fromSec` and listens LISTEN_MS; gives the waits to
// the first sound and to the stems heard alone (ms from the press), the long
// tasks meanwhile and the renderers' largest resident size.
async function listen(page, hash, fromSec) {
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), fromSec);
  await watchStemsHeard(page);
  await collectGarbage(page);
  await startTrace(page, BLINK_GC);
  await notePress(page);
  const peak = peakRendererMb();
  await page.getByTestId("listen").click();
  const firstMs = await firstSoundMs(page);
  await page.waitForTimeout(LISTEN_MS);
  const peakMb = peak();
  const events = await endTrace(page);
  const tasks = mainThreadTasks(events).sort((a, b) => b.ownMs - a.ownMs);
  if (!tasks.length) throw new Error("the trace holds no task of the page's main thread");
  const long = tasks.filter((t) => t.ownMs >= LONG_MS).map((t) => t.ownMs);
  const held = tasks.slice(0, SHOWN).map((t) => `${t.ownMs.toFixed(0)} ms (wall ${t.wallMs.toFixed(0)}): ${heldIn(t, events)}`);
  const stemsMs = await page.evaluate(() => (window.__stemsMs === null ? null : window.__stemsMs - window.__pressMs));
  await stopListen(page);
  return { firstMs, stemsMs, long, peakMb, held };
}

try {
  if (!existsSync(model)) throw new Error("the test separation model is not built: " + model);
  const program = await startProgram({ env: { TAVRIK_MODEL: model } });
  const { page } = await openApp(program);
  // A song of whole minutes past 10 is one minute joined, as a DJ mix is one file.
  const song = SONG_SEC > 600
    ? longMp3(tempDir(), "mix", SONG_SEC / 60, 124, ["-ac", "2", "-ar", "44100", "-b:a", "192k"])
    : mp3(tempDir(), "song", SONG_SEC);
  const [{ hash }] = (await call(page, "open_files", { paths: [song] })).ok;
  const t0 = Date.now();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && !!s.song?.analysis; }, hash, 900000);
  const analysedS = (Date.now() - t0) / 1000;
  await call(page, "stems_make", { hash });
  while ((await call(page, "stems_status", { hash })).ok?.state !== "ready") {
    if (Date.now() - t0 > 3600000) throw new Error("the song was never split");
    await page.waitForTimeout(1000);
  }
  console.log(`analysed in ${analysedS.toFixed(0)} s, split into stems after ${((Date.now() - t0) / 1000).toFixed(0)} s`);

  const runs = { with: [], without: [] };
  for (let r = 0; r < rounds; r++) {
    for (const [kind, listenPads] of [["with", true], ["without", false]]) {
      await call(page, "set_settings", { patch: { listenPads } });
      await page.reload();
      await page.waitForSelector('[data-testid="app"]');
      await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && !!s.song?.analysis; }, hash, 60000);
      await page.getByTestId("listen").waitFor();
      // The page's own start (drawing the song, its first answers) is done before the first press.
      await page.waitForTimeout(SETTLE_MS);
      for (const from of [0, SONG_SEC / 2]) {
        const x = await listen(page, hash, from);
        runs[kind].push(x);
        const longMax = Math.max(0, ...x.long);
        console.log(`round ${r + 1}, ${kind} stems, from ${from / 60}:00: first sound ${x.firstMs.toFixed(0)} ms, stems alone ${x.stemsMs?.toFixed(0) ?? "never"} ms, ` +
          `${x.long.length} long tasks (${x.long.reduce((a, b) => a + b, 0).toFixed(0)} ms, longest ${longMax.toFixed(0)} ms), renderers ${x.peakMb.toFixed(0)} MB; the longest:`);
        for (const h of x.held) console.log("    " + h);
      }
    }
  }
  const cells = (xs) => {
    const long = xs.map((x) => x.long);
    const stemsMs = median(xs.map((x) => x.stemsMs ?? Infinity));
    return [median(xs.map((x) => x.firstMs)).toFixed(0), Number.isFinite(stemsMs) ? stemsMs.toFixed(0) : "never",
      median(long.map((l) => l.length)).toFixed(0), median(long.map((l) => l.reduce((a, b) => a + b, 0))).toFixed(0),
      Math.max(0, ...long.flat()).toFixed(0), Math.max(...xs.map((x) => x.peakMb)).toFixed(0)].map((c) => c.padStart(12));
  };
  console.log(`a ${SONG_SEC / 60}-minute MP3 split into stems, ▶ Listen from 0:00 and ${SONG_SEC / 120}:00, each heard ${LISTEN_MS / 1000} s (medians of ${rounds * 2} Listens; longest task and memory: the largest)`);
  console.log(["", "first sound", "stems alone", "long tasks", "their ms", "longest ms", "renderers MB"].map((c, i) => (i ? c.padStart(12) : c.padEnd(14))).join(" "));
  console.log(["with stems".padEnd(14), ...cells(runs.with)].join(" "));
  console.log(["without".padEnd(14), ...cells(runs.without)].join(" "));
  const ratio = median(runs.with.map((x) => x.firstMs)) / median(runs.without.map((x) => x.firstMs));
  console.log(`first sound with stems / without: ${ratio.toFixed(2)}×   (goal ≤ 1.5×)`);
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
