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
// A 60-minute MP3 (one minute of clicks joined and encoded once) is heard
// from 0:00, 30:00 and 55:00, each the first time in a fresh page, beside a
// 2-minute MP3's first time; the largest answer the page got while it played
// tells what it held of the song; and a part from 40:00 is asked while the
// whole 60-minute preview is being made, both timed from outside the page.
// usage: scripts/node bench/page/listen_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [ROUNDS=3]
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { bin, call, finish, longMp3, openApp, startProgram, tempDir, until, writeWav } from "../../tests/e2e/harness.mjs";
import { chooseAndPress } from "../../tests/e2e/workspace.mjs";

const rounds = Number(process.argv[6] ?? 3);
const HEARD_MS = 2000; // each Listen plays this long before the next song is chosen

// A 44.1 kHz stereo MP3 of the harness's click track.
function mp3(dir, name, seconds, bpm = 124) {
  const wav = writeWav(path.join(dir, name + ".wav"), seconds, bpm);
  const out = path.join(dir, name + ".mp3");
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-i", wav, "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k", out]);
  return out;
}

async function analysed(page, hash) {
  const deadline = Date.now() + 900000;
  while (Date.now() < deadline) {
    const s = (await call(page, "get_song", { hash })).ok;
    if (s?.analysis) return;
    await page.waitForTimeout(500);
  }
  throw new Error("the song was never analysed: " + hash);
}

async function choose(page, hash, cursor = 0) {
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, 60000);
  await page.getByTestId("listen").waitFor();
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), cursor);
}

// A fresh page whose audio output has started.
async function freshPage(page, warm) {
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await choose(page, warm);
  await listenWait(page);
}

// Presses ▶ Listen on the chosen song (or chooses `atOnce` and presses at
// once); gives the ms from the press to the first sound, and to the moment the
// page plays the stems alone (null when it never did).
async function listenTimes(page, atOnce = null) {
  await page.evaluate(() => {
    window.__pressMs = null;
    window.__stemsMs = null;
    const stop = window.__TAVRIK_STORE__.subscribe((s) => {
      if (!(s.preview.heard ?? []).length) return;
      window.__stemsMs = performance.now();
      stop();
    });
  });
  if (atOnce) await chooseAndPress(page, atOnce);
  else {
    await page.evaluate(() => document.querySelector('[data-testid="listen"]').addEventListener("click", (e) => (window.__pressMs = e.timeStamp), { once: true, capture: true }));
    await page.getByTestId("listen").click();
  }
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, 300000);
  const ms = await page.evaluate(() => {
    const at = window.__TAVRIK_PREVIEW__.heardAt(window.__TAVRIK_STORE__.getState().preview.t);
    return at === null ? null : at - window.__pressMs;
  });
  await page.waitForTimeout(HEARD_MS);
  const stemsMs = await page.evaluate(() => (window.__stemsMs === null ? null : window.__stemsMs - window.__pressMs));
  await page.getByTestId("listen").click();
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing, undefined, 30000);
  return { ms, stemsMs };
}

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

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

try {
  const dir = tempDir();
  const files = { warm: mp3(dir, "warm", 3), short: mp3(dir, "twenty-seconds", 20), long: mp3(dir, "ten-minutes", 600),
    two: mp3(dir, "two-minutes", 120), hour: longMp3(dir, "sixty-minutes", 60, 124, ["-ac", "2", "-ar", "44100", "-b:a", "192k"]) };
  const withStems = existsSync(model);
  if (withStems) files.stems = mp3(dir, "split", STEMS_SONG_SEC, 118);
  const program = await startProgram({ env: withStems ? { TAVRIK_MODEL: model } : {} });
  const { page } = await openApp(program);
  // The stems the page asks for and the bytes of their answers, over every page load.
  const stemTraffic = { asks: 0, bytes: 0 };
  let rawMax = 0; // the largest raw answer since it was last read
  page.on("websocket", (ws) => ws.on("framereceived", ({ payload }) => {
    if (typeof payload !== "string") rawMax = Math.max(rawMax, payload.length);
  }));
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
  const [warm, short, long, two, hour, split] = opened.map((o) => o.hash);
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
  // The 60-minute song from three places, each the first time, beside the 2-minute song.
  const hourly = { two: [], 0: [], 1800: [], 3300: [] };
  let hourRawMax = 0;
  for (let r = 0; r < rounds; r++) {
    await freshPage(page, warm);
    await choose(page, two);
    hourly.two.push(await listenWait(page));
    for (const at of [0, 1800, 3300]) {
      await freshPage(page, warm);
      await choose(page, hour, at);
      rawMax = 0;
      hourly[at].push(await listenWait(page));
      hourRawMax = Math.max(hourRawMax, rawMax);
    }
    console.log(`round ${r + 1}: 2-minute song ${hourly.two.at(-1).toFixed(0)} ms; 60-minute song from 0:00 / 30:00 / 55:00 ` +
      `${[0, 1800, 3300].map((at) => hourly[at].at(-1).toFixed(0)).join(" / ")} ms`);
  }
  // A part asked while the whole preview of the 60-minute song is being made.
  const invoke = async (args) => {
    const t0 = performance.now();
    const res = await fetch(`${program.base}/invoke/preview_audio?t=${program.token}`, { method: "POST", body: JSON.stringify(args) });
    const bytes = (await res.arrayBuffer()).byteLength;
    return { ms: performance.now() - t0, bytes };
  };
  const wholeAsk = invoke({ hash: hour });
  await new Promise((r) => setTimeout(r, 300));
  const partBehind = await invoke({ hash: hour, first: 2400 * 22050, count: 20 * 22050 });
  const wholeDone = await wholeAsk;

  const row = (label, s, l, goal) =>
    `${label.padEnd(20)} ${median(s).toFixed(0).padStart(9)} ${median(l).toFixed(0).padStart(12)} ${(median(l) / median(s)).toFixed(2).padStart(8)}×   (goal ≤ ${goal}×)`;
  console.log(`wait from ▶ Listen to the first sound, ms (median of ${rounds} rounds; 20 s and 10-minute MP3, 44.1 kHz stereo)`);
  console.log(`${"".padEnd(20)} ${"20 s song".padStart(9)} ${"10-min song".padStart(12)} ${"ratio".padStart(8)}`);
  console.log(row("first time", first.short, first.long, 3));
  console.log(row("heard a moment ago", again.short, again.long, 2));
  console.log(`${"first time from 5:00".padEnd(20)} ${"".padStart(9)} ${median(middle).toFixed(0).padStart(12)} ${(median(middle) / median(first.short)).toFixed(2).padStart(8)}×   (against the 20 s song's first time)`);
  console.log(`wait from ▶ Listen to the first sound on a 60-minute MP3 (44.1 kHz stereo), ms (median of ${rounds} rounds, each the first time)`);
  for (const [label, xs] of [["2-minute song", hourly.two], ["60 min from 0:00", hourly[0]], ["60 min from 30:00", hourly[1800]], ["60 min from 55:00", hourly[3300]]])
    console.log(`${label.padEnd(20)} ${median(xs).toFixed(0).padStart(9)} ${(median(xs) / median(hourly.two)).toFixed(2).padStart(8)}×   (goal ≤ 1.5× the 2-minute song)`);
  console.log(`largest answer the page got while the 60-minute song played: ${(hourRawMax / 1e6).toFixed(2)} MB`);
  console.log(`a 20 s part from 40:00 asked 0.3 s after the whole 60-minute preview: ${partBehind.ms.toFixed(0)} ms (${(partBehind.bytes / 1e6).toFixed(2)} MB); ` +
    `the whole: ${wholeDone.ms.toFixed(0)} ms (${(wholeDone.bytes / 1e6).toFixed(1)} MB)`);
  if (withStems) {
    const cell = (xs, key, digits = 0) => median(xs.map((x) => x[key] ?? Infinity)).toFixed(digits).padStart(13);
    console.log(`a ${STEMS_SONG_SEC} s MP3 split into stems, chosen and ▶ Listen pressed at once, heard following the pads (median of ${rounds} rounds)`);
    console.log(`${"".padEnd(20)} ${"stems fetched".padStart(13)} ${"MB".padStart(13)} ${"first sound".padStart(13)} ${"stems alone".padStart(13)}`);
    for (const [label, xs] of [["stems not in yet", stems.notIn], ["first time", stems.first], ["chosen again", stems.again]])
      console.log(`${label.padEnd(20)} ${cell(xs, "asks")} ${cell(xs, "mb", 1)} ${cell(xs, "ms")} ${cell(xs, "stemsMs")}   ms from the press`);
    console.log(`${"a song without stems".padEnd(20)} ${"".padStart(13)} ${"".padStart(13)} ${median(first.short).toFixed(0).padStart(13)}   (the 20 s song's first time)`);
  }
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
