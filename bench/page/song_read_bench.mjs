// What reading a long song costs the page's main thread: the program headless,
// a long MP3 (60 minutes unless told) and a short song, the page in Chromium
// traced over CDP. "chosen": with Listen playing on the short song, the long
// one is chosen and drawn. "merged" (STEMS=1): the long song is split into
// stems once; each round it is analysed again while Listen plays it, so the
// page reads it once analysed and again once the stems are merged into its
// analysis. Each traced stretch gives the tasks of the renderer's main thread
// of 50 ms or more of their own CPU time, the longest with where it went, the
// size of the song's answer and whether the store's analysis is the one the
// program answers, and its longest animation frame (the song's first drawing)
// with whether the timeline's canvas changed size. "back" (BACK=1): the short
// song chosen again after the long one, traced the same way.
// usage: scripts/node bench/page/song_read_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [ROUNDS=3] [SONG_MIN=60]
import path from "node:path";
import { call, finish, longMp3, openApp, startProgram, tempDir, until, writeWav } from "../../tests/e2e/harness.mjs";
import { BLINK_GC, collectGarbage, endTrace, frameTasks, heldIn, mainThreadTasks, startTrace } from "../../tests/e2e/tasks.mjs";
import { stopListen } from "./listening.mjs";

const rounds = Number(process.argv[6] ?? 3);
const MINUTES = Number(process.argv[7] ?? 60);
const STEMS = process.env.STEMS === "1";
const BACK = process.env.BACK === "1";
const LONG_MS = 50;
const SHOWN = 3; // the longest tasks of each stretch shown with where their time went
const SETTLE_MS = 3000;
const DRAWN_MS = 3000; // after the store holds the song, for its drawing
const WAIT_MS = 3600000;
const model = path.resolve(path.dirname(process.argv[2]), "../stem_models/shares.onnx");

// The song shown, ready, with an analysis read since `window.__before` was noted (merged with its stems when `vocals`).
const shown = (page, hash, vocals) =>
  until(page, ([h, v]) => {
    const a = window.__TAVRIK_STORE__.getState();
    return a.hash === h && a.song?.status?.state === "ready" && !!a.song.analysis && a.song.analysis !== window.__before &&
      (!v || a.song.analysis.vocals === true);
  }, [hash, vocals], WAIT_MS);
const noteBefore = (page) => page.evaluate(() => { window.__before = window.__TAVRIK_STORE__.getState().song?.analysis; });

const listenOn = async (page) => {
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, 120000);
};

// The store's analysis beside the program's whole answer.
const sameAnalysis = async (page, hash) => {
  const whole = (await call(page, "get_song", { hash })).ok.analysis;
  return page.evaluate((w) => JSON.stringify(window.__TAVRIK_STORE__.getState().song.analysis) === JSON.stringify(w), whole);
};

let messageMax = 0; // the largest text message the page took in, bytes

const canvasSize = (page) => page.evaluate(() => { const c = document.querySelector('[data-testid="wave"]'); return c ? `${c.width}×${c.height}` : "none"; });

async function traced(page, hash, act, vocals) {
  await collectGarbage(page);
  await page.waitForTimeout(SETTLE_MS);
  await noteBefore(page);
  const sizeBefore = await canvasSize(page);
  messageMax = 0;
  await startTrace(page, BLINK_GC);
  await act();
  await shown(page, hash, vocals);
  await page.waitForTimeout(DRAWN_MS);
  const events = await endTrace(page);
  const largest = messageMax; // before the whole read below
  const tasks = mainThreadTasks(events).sort((a, b) => b.ownMs - a.ownMs);
  const long = tasks.filter((t) => t.ownMs >= LONG_MS);
  const frame = frameTasks(tasks, events)[0];
  const sizeAfter = await canvasSize(page);
  const resized = sizeBefore !== sizeAfter;
  const same = await sameAnalysis(page, hash);
  const playing = await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing);
  console.log(`  ${long.length} tasks of ${LONG_MS} ms or more; largest message ${(largest / 1e3).toFixed(0)} KB; store ${same ? "same" : "DIFFERS"}; ` +
    `Listen ${playing ? "playing" : "stopped"}; the longest:`);
  for (const t of tasks.slice(0, SHOWN)) console.log(`    ${t.ownMs.toFixed(0)} ms (wall ${t.wallMs.toFixed(0)}): ${heldIn(t, events)}`);
  console.log(`  longest frame ${frame ? frame.ownMs.toFixed(1) : "-"} ms (wall ${frame ? frame.wallMs.toFixed(1) : "-"}): ${frame ? heldIn(frame, events) : ""}`);
  console.log(`  canvas ${sizeBefore} → ${sizeAfter}${resized ? ", resized" : ""}`);
  return { long: long.length, longestMs: tasks[0].ownMs, same, messageKb: largest / 1e3, frameMs: frame?.ownMs ?? 0, resized };
}

try {
  const program = await startProgram({ env: STEMS ? { TAVRIK_MODEL: model } : {} });
  const { page } = await openApp(program);
  page.on("websocket", (ws) => ws.on("framereceived", ({ payload }) => {
    if (typeof payload === "string") messageMax = Math.max(messageMax, payload.length);
  }));
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const dir = tempDir();
  const long = longMp3(dir, "mix", MINUTES);
  const short = writeWav(path.join(dir, "short.wav"), 60);
  const opened = await call(page, "open_files", { paths: [long, short] });
  if (!opened.ok) throw new Error("open_files: " + JSON.stringify(opened));
  const [{ hash }, { hash: other }] = opened.ok;
  await noteBefore(page);
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await shown(page, hash, false);
  const bytes = JSON.stringify((await call(page, "get_song", { hash })).ok).length;
  const head = JSON.stringify((await call(page, "get_song", { hash, parts: true })).ok ?? null).length;
  console.log(`a ${MINUTES}-minute MP3: get_song answers ${(bytes / 1e6).toFixed(1)} MB whole, ${(head / 1e3).toFixed(0)} KB with its long lists apart`);
  const rows = { chosen: [], back: [], merged: [] };
  if (STEMS) {
    await noteBefore(page);
    await call(page, "stems_make", { hash });
    await shown(page, hash, true);
  }
  for (let r = 0; r < rounds; r++) {
    // With BACK the last round ended on the short song, read already.
    if (!BACK || r === 0) {
      await noteBefore(page);
      await page.locator(`[data-testid="song"][data-hash="${other}"]`).click();
      await shown(page, other, false);
    }
    if (await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing)) await stopListen(page);
    await listenOn(page);
    console.log(`round ${r + 1}, chosen with Listen on:`);
    rows.chosen.push(await traced(page, hash, () => page.locator(`[data-testid="song"][data-hash="${hash}"]`).click(), STEMS));
    if (BACK) {
      console.log(`round ${r + 1}, the short song chosen again:`);
      rows.back.push(await traced(page, other, () => page.locator(`[data-testid="song"][data-hash="${other}"]`).click(), false));
    }
    if (!STEMS) continue;
    await listenOn(page);
    console.log(`round ${r + 1}, analysed again and merged with its stems, with Listen on:`);
    rows.merged.push(await traced(page, hash, async () => {
      await call(page, "reanalyze", { hash });
      await until(page, () => window.__TAVRIK_STORE__.getState().song?.status?.state === "analyzing", null, WAIT_MS);
    }, true));
    if (await page.evaluate(() => window.__TAVRIK_STORE__.getState().preview.playing)) await stopListen(page);
  }
  console.log(`a ${MINUTES}-minute MP3 (${(bytes / 1e6).toFixed(1)} MB of get_song), ${rounds} rounds: tasks of the page's main thread, own CPU time`);
  console.log(["case", `≥ ${LONG_MS} ms`, "longest ms", "largest KB", "store", "frames ms", "resized"].map((c, i) => (i ? c.padStart(16) : c.padEnd(8))).join(" "));
  for (const [kind, xs] of Object.entries(rows)) {
    if (!xs.length) continue;
    console.log([kind.padEnd(8), ...[xs.map((x) => x.long).join("/"), Math.max(...xs.map((x) => x.longestMs)).toFixed(0),
      Math.max(...xs.map((x) => x.messageKb)).toFixed(0), xs.every((x) => x.same) ? "same" : "differs",
      xs.map((x) => x.frameMs.toFixed(0)).join("/"), `${xs.filter((x) => x.resized).length} of ${xs.length}`].map((c) => String(c).padStart(16))].join(" "));
  }
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
