// What the page's main thread does while the first Listen of a 10-minute MP3
// takes in the whole preview: the program headless, the page in Chromium
// traced over CDP. Each round reloads the page, collects the heap the page
// before left, lets it settle, presses ▶ Listen from 0:00 and from 5:00 and
// traces from the press until the whole preview is in and 5 s were heard. It
// gives the tasks of the renderer's main thread by their own CPU time
// (descheduling on a busy machine not counted) beside their wall time, and
// where the longest ones spent it: the self time of the events they held
// (script calls by function, garbage collection, layout, paint).
// The animation frames are told apart: the frame in which Listen turns the
// view to the heard position redraws the timeline with code that seldom runs.
// usage: scripts/node bench/page/tasks_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [ROUNDS=3]
//   MINUTES=10 the song's length; FROM=0,300 the starts, s;
//   TRACE_MORE=toplevel,v8,mojom,... traces the browser's own events too; TRACE_SAVE=1 keeps each
//   trace in OUT_DIR; GC=0 leaves the page before's heap to be swept while a Listen is traced.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { call, finish, longMp3, openApp, outDir, startProgram, tempDir, until } from "../../tests/e2e/harness.mjs";
import { collectGarbage, endTrace, frameTasks, heldIn, mainThreadTasks, startTrace } from "../../tests/e2e/tasks.mjs";

const rounds = Number(process.argv[6] ?? 3);
const MINUTES = Number(process.env.MINUTES ?? 10);
const STARTS = (process.env.FROM ?? "0,300").split(",").map(Number);
const RATE = 22050;
const SETTLE_MS = 3000;
const LONG_MS = 50; // own CPU time of a long task
const SHOWN = 4; // the longest tasks of each Listen shown with where their time went
const MORE = (process.env.TRACE_MORE ?? "").split(",").filter(Boolean);

async function listen(page, fromSec) {
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), fromSec);
  await startTrace(page, MORE);
  await page.getByTestId("listen").click();
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, null, 300000);
  // A long song plays from parts alone and is never held whole.
  if (MINUTES <= 15) await until(page, (n) => window.__TAVRIK_PREVIEW__.kept(window.__TAVRIK_STORE__.getState().hash) >= n, (MINUTES * 60 - 1) * RATE, 300000);
  await until(page, (x) => (window.__TAVRIK_PREVIEW__.heardAt(x) ?? Infinity) < performance.now(), fromSec + 5, 300000);
  const events = await endTrace(page);
  await page.getByTestId("listen").click();
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing, null, 30000);
  if (process.env.TRACE_SAVE) writeFileSync(path.join(outDir, `trace-from-${fromSec}-${Date.now()}.json`), JSON.stringify({ traceEvents: events }));
  const tasks = mainThreadTasks(events).sort((a, b) => b.ownMs - a.ownMs);
  const frames = frameTasks(tasks, events);
  return { tasks, frames, shown: tasks.slice(0, SHOWN).map((t) => `  ${t.ownMs.toFixed(0)} ms (wall ${t.wallMs.toFixed(0)}): ${heldIn(t, events)}`) };
}

try {
  const program = await startProgram();
  const { page } = await openApp(program);
  const file = longMp3(tempDir(), "ten", MINUTES);
  const [{ hash }] = (await call(page, "open_files", { paths: [file] })).ok;
  const rows = Object.fromEntries(STARTS.map((t) => [t, []]));
  const frameRows = Object.fromEntries(STARTS.map((t) => [t, []]));
  for (let r = 0; r < rounds; r++) {
    for (const fromSec of STARTS) {
      await page.reload();
      await page.waitForSelector('[data-testid="app"]');
      await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, 900000);
      await page.getByTestId("listen").waitFor();
      if (process.env.GC !== "0") await collectGarbage(page);
      await page.waitForTimeout(SETTLE_MS);
      const x = await listen(page, fromSec);
      rows[fromSec].push(x.tasks);
      frameRows[fromSec].push(x.frames);
      const long = x.tasks.filter((t) => t.ownMs >= LONG_MS);
      console.log(`round ${r + 1}, from ${fromSec / 60}:00: ${long.length} tasks of ${LONG_MS} ms or more of their own, longest ${x.tasks[0].ownMs.toFixed(0)} ms, ` +
        `longest wall ${Math.max(...x.tasks.map((t) => t.wallMs)).toFixed(0)} ms; longest frame ${(x.frames[0]?.ownMs ?? 0).toFixed(0)} ms`);
      console.log(x.shown.join("\n"));
    }
  }
  console.log(`a ${MINUTES}-minute MP3, the first ▶ Listen after a reload, ${rounds} rounds: tasks of the page's main thread, own CPU time`);
  console.log(["from", `≥ ${LONG_MS} ms`, "longest ms", "longest wall ms"].map((c, i) => (i ? c.padStart(16) : c.padEnd(6))).join(" "));
  for (const [from, runs] of Object.entries(rows)) {
    const all = runs.flat();
    console.log([`${from / 60}:00`.padEnd(6), ...[runs.map((ts) => ts.filter((t) => t.ownMs >= LONG_MS).length).join("/"),
      Math.max(...all.map((t) => t.ownMs)).toFixed(0), Math.max(...all.map((t) => t.wallMs)).toFixed(0)].map((c) => String(c).padStart(16))].join(" "));
  }
  console.log(`animation frames: those of ${LONG_MS} ms or more of their own, the longest of each round`);
  for (const [from, runs] of Object.entries(frameRows))
    console.log(`${from / 60}:00`.padEnd(6) + " " + runs.map((fs) => fs.filter((t) => t.ownMs >= LONG_MS).length).join("/").padStart(16) + " " +
      runs.map((fs) => (fs[0]?.ownMs ?? 0).toFixed(0)).join("/").padStart(16));
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
