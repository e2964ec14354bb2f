// Steps shared by the Listen benchmarks: songs made at run time, choosing a
// song, one Listen timed from the press to its first sound, and the tab's memory.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { call, until, writeWav } from "../../tests/e2e/harness.mjs";
import { chooseAndPress } from "../../tests/e2e/workspace.mjs";

// A 44.1 kHz stereo MP3 of the harness's click track.
export function mp3(dir, name, seconds, bpm = 124) {
  const wav = writeWav(path.join(dir, name + ".wav"), seconds, bpm);
  const out = path.join(dir, name + ".mp3");
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-i", wav, "-ac", "2", "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k", out]);
  return out;
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export async function analysed(page, hash) {
  const deadline = Date.now() + 900000;
  while (Date.now() < deadline) {
    const s = (await call(page, "get_song", { hash })).ok;
    if (s?.analysis) return;
    await page.waitForTimeout(500);
  }
  throw new Error("the song was never analysed: " + hash);
}

export async function choose(page, hash, cursor = 0) {
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, 60000);
  await page.getByTestId("listen").waitFor();
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), cursor);
}

// Notes the press's event time of the next click on ▶ Listen.
export const notePress = (page) =>
  page.evaluate(() => document.querySelector('[data-testid="listen"]').addEventListener("click", (e) => (window.__pressMs = e.timeStamp), { once: true, capture: true }));

// The ms from the last noted press to the output's first heard sample, once playing.
export async function firstSoundMs(page) {
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, 300000);
  return page.evaluate(() => {
    const at = window.__TAVRIK_PREVIEW__.heardAt(window.__TAVRIK_STORE__.getState().preview.t);
    return at === null ? null : at - window.__pressMs;
  });
}

export async function stopListen(page) {
  await page.getByTestId("listen").click();
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing, undefined, 30000);
}

// Clears the press's time and notes the moment the page next plays stems alone (window.__stemsMs).
export const watchStemsHeard = (page) =>
  page.evaluate(() => {
    window.__pressMs = null;
    window.__stemsMs = null;
    const stop = window.__TAVRIK_STORE__.subscribe((s) => {
      if (!(s.preview.heard ?? []).length) return;
      window.__stemsMs = performance.now();
      stop();
    });
  });

// Presses ▶ Listen on the chosen song (or chooses `atOnce` and presses at
// once) and listens `heardMs`; gives the ms from the press to the first sound,
// and to the moment the page plays the stems alone (null when it never did).
export async function listenTimes(page, atOnce = null, heardMs = 2000) {
  await watchStemsHeard(page);
  if (atOnce) await chooseAndPress(page, atOnce);
  else {
    await notePress(page);
    await page.getByTestId("listen").click();
  }
  const ms = await firstSoundMs(page);
  await page.waitForTimeout(heardMs);
  const stemsMs = await page.evaluate(() => (window.__stemsMs === null ? null : window.__stemsMs - window.__pressMs));
  await stopListen(page);
  return { ms, stemsMs };
}

export const listenWait = async (page) => (await listenTimes(page)).ms;

// A fresh page whose audio output has started on the short song `warm`.
export async function freshPage(page, warm) {
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await choose(page, warm);
  await listenWait(page);
}

// The processes started from this one.
function descendants() {
  const kids = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      (kids.get(ppid) ?? kids.set(ppid, []).get(ppid)).push(Number(d));
    } catch {
      /* ended meanwhile */
    }
  }
  const out = [];
  const walk = (pid) => (kids.get(pid) ?? []).forEach((k) => (out.push(k), walk(k)));
  walk(process.pid);
  return out;
}

// The resident size of this bench's Chromium renderers, MB (a song's samples
// live there, outside the script heap).
export function rendererMb() {
  let kb = 0;
  for (const pid of descendants()) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      /* ended meanwhile */
    }
  }
  return kb / 1024;
}

// Samples rendererMb every 0.5 s until the returned function is called, which gives the largest.
export function peakRendererMb() {
  let peak = rendererMb();
  const timer = setInterval(() => (peak = Math.max(peak, rendererMb())), 500);
  return () => {
    clearInterval(timer);
    return Math.max(peak, rendererMb());
  };
}
