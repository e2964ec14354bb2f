// The wait from pressing ▶ Listen to the first sound, as the performer meets
// it: the program headless with a 20 s and a 10-minute MP3 analysed, the page
// in Chromium. The wait runs from the click's event time to the moment the
// audio output plays the start (the output's timestamp on the page's clock).
// Each round reloads the page, whose first Listen of each song is then its
// first time (the audio output is started on a short third song before), then
// switches between the two songs twice more, each Listen heard for a moment;
// then, the page reloaded again, the 10-minute song the first time from 5:00.
// With the test separation model built, a 4-minute song is split into stems,
// and each round also chooses it and presses Listen at once, the first time
// and again after the 20 s song, and once pressed as soon as it is chosen, its
// stems not in yet: the stems the page fetched meanwhile, and the waits to the
// first sound and to the stems heard alone, beside the 20 s song's first time.
// The long songs' cases are in listen_long.mjs. PARTS picks what runs, of
// "songs" (with "stems" when the model is built), "long" and its "memory".
// usage: scripts/node bench/page/listen_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [ROUNDS=3] [PARTS=songs,stems,long,memory]
// (LISTEN_FORMATS=mp3 in the environment keeps the long cases to those formats)
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, call, finish, openApp, startProgram, tempDir } from "../../tests/e2e/harness.mjs";
import { analysed, choose, freshPage, listenTimes as timesOf, median, mp3 } from "./listening.mjs";
import { longListens } from "./listen_long.mjs";

const rounds = Number(process.argv[6] ?? 3);
const parts = new Set((process.argv[7] ?? "songs,stems,long,memory").split(","));
const HEARD_MS = 2000; // each Listen plays this long before the next song is chosen

const listenTimes = (page, atOnce = null) => timesOf(page, atOnce, HEARD_MS);
const listenWait = async (page) => (await listenTimes(page)).ms;

const model = path.resolve(path.dirname(bin), "../stem_models/shares.onnx");
const STEMS_SONG_SEC = 240;

async function splitStems(page, hash) {
  await call(page, "stems_make", { hash });
  const deadline = Date.now() + 900000;
  while ((await call(page, "stems_status", { hash })).ok?.state !== "ready") {
    if (Date.now() > deadline) throw new Error("the song was never split: " + hash);
    await page.waitForTimeout(500);
  }
}

// The 20 s and 10-minute songs, and the song with stems.
async function songsAndStems() {
  const dir = tempDir();
  const files = { warm: mp3(dir, "warm", 3), short: mp3(dir, "twenty-seconds", 20), long: mp3(dir, "ten-minutes", 600) };
  const withStems = parts.has("stems") && existsSync(model);
  if (withStems) files.stems = mp3(dir, "split", STEMS_SONG_SEC, 118);
  const program = await startProgram({ env: withStems ? { TAVRIK_MODEL: model } : {} });
  const { page } = await openApp(program);
  // The stems the page asks for and the bytes of their answers, over every page load.
  const stemTraffic = { asks: 0, bytes: 0 };
  const stemIds = new Set();
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      if (typeof payload !== "string" || !payload.includes('"stem_audio"')) return;
      stemIds.add(JSON.parse(payload).id);
      stemTraffic.asks++;
    });
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string" && stemIds.has(Number(payload.readBigUInt64LE(0)))) stemTraffic.bytes += payload.length;
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const opened = (await call(page, "open_files", { paths: Object.values(files) })).ok;
  const [warm, short, long, split] = opened.map((o) => o.hash);
  for (const h of opened.map((o) => o.hash)) await analysed(page, h);
  if (withStems) await splitStems(page, split);

  const first = { short: [], long: [] };
  const again = { short: [], long: [] };
  const middle = [];
  const stems = { notIn: [], first: [], again: [] };
  const stemsTurn = async (atOnce = false) => {
    const before = { ...stemTraffic };
    if (!atOnce) await choose(page, split);
    const times = await listenTimes(page, atOnce ? split : null);
    return { ...times, asks: stemTraffic.asks - before.asks, mb: (stemTraffic.bytes - before.bytes) / 1e6 };
  };
  const show = (x) => `${x.asks} stems fetched (${x.mb.toFixed(1)} MB), ${x.ms.toFixed(0)} ms, stems alone ${x.stemsMs?.toFixed(0) ?? "never"} ms`;
  for (let r = 0; r < rounds; r++) {
    if (withStems) {
      await freshPage(page, warm);
      stems.notIn.push(await stemsTurn(true));
      console.log(`round ${r + 1}: the song with stems, pressed as it is chosen: ${show(stems.notIn.at(-1))}`);
      // The reload opens the song chosen last: not the one whose stems the next turn fetches.
      await choose(page, warm);
      await freshPage(page, warm);
      stems.first.push(await stemsTurn());
      await choose(page, short);
      await listenWait(page);
      stems.again.push(await stemsTurn());
      console.log(`round ${r + 1}: the song with stems, first time: ${show(stems.first.at(-1))}; chosen again: ${show(stems.again.at(-1))}`);
    }
    await freshPage(page, warm);
    for (let turn = 0; turn < 3; turn++) {
      for (const [name, hash] of [["short", short], ["long", long]]) {
        await choose(page, hash);
        (turn === 0 ? first : again)[name].push(await listenWait(page));
      }
    }
    await freshPage(page, warm);
    await choose(page, long, 300);
    middle.push(await listenWait(page));
    console.log(`round ${r + 1}: first ${first.short.at(-1).toFixed(0)} / ${first.long.at(-1).toFixed(0)} ms, ` +
      `again ${again.short.slice(-2).map((x) => x.toFixed(0)).join(" ")} / ${again.long.slice(-2).map((x) => x.toFixed(0)).join(" ")} ms, ` +
      `10-min song from 5:00 ${middle.at(-1).toFixed(0)} ms`);
  }
  const row = (label, s, l, goal) =>
    `${label.padEnd(20)} ${median(s).toFixed(0).padStart(9)} ${median(l).toFixed(0).padStart(12)} ${(median(l) / median(s)).toFixed(2).padStart(8)}×   (goal ≤ ${goal}×)`;
  console.log(`wait from ▶ Listen to the first sound, ms (median of ${rounds} rounds; 20 s and 10-minute MP3, 44.1 kHz stereo)`);
  console.log(`${"".padEnd(20)} ${"20 s song".padStart(9)} ${"10-min song".padStart(12)} ${"ratio".padStart(8)}`);
  console.log(row("first time", first.short, first.long, 3));
  console.log(row("heard a moment ago", again.short, again.long, 2));
  console.log(`${"first time from 5:00".padEnd(20)} ${"".padStart(9)} ${median(middle).toFixed(0).padStart(12)} ${(median(middle) / median(first.short)).toFixed(2).padStart(8)}×   (against the 20 s song's first time)`);
  if (withStems) {
    const cell = (xs, key, digits = 0) => median(xs.map((x) => x[key] ?? Infinity)).toFixed(digits).padStart(13);
    console.log(`a ${STEMS_SONG_SEC} s MP3 split into stems, chosen and ▶ Listen pressed at once, heard following the pads (median of ${rounds} rounds)`);
    console.log(`${"".padEnd(20)} ${"stems fetched".padStart(13)} ${"MB".padStart(13)} ${"first sound".padStart(13)} ${"stems alone".padStart(13)}`);
    for (const [label, xs] of [["stems not in yet", stems.notIn], ["first time", stems.first], ["chosen again", stems.again]])
      console.log(`${label.padEnd(20)} ${cell(xs, "asks")} ${cell(xs, "mb", 1)} ${cell(xs, "ms")} ${cell(xs, "stemsMs")}   ms from the press`);
    console.log(`${"a song without stems".padEnd(20)} ${"".padStart(13)} ${"".padStart(13)} ${median(first.short).toFixed(0).padStart(13)}   (the 20 s song's first time)`);
  }
}

try {
  if (parts.has("songs")) await songsAndStems();
  if (parts.has("long")) await longListens(rounds, parts.has("memory"));
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
