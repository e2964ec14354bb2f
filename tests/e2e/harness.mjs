// The browser tests' harness: starts the program headless on loopback with its
// own data folder, opens its page in Debian's Chromium, drives the fake Tollix
// through its line front, writes WAV fixtures and keeps screenshots.
// A test file runs as: node FILE TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR RESOLUME_FRONT_BIN
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import dgram from "node:dgram";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

export const [bin, uiDir, frontBin, outDir, resolumeFrontBin] = process.argv.slice(2);
const { chromium } = createRequire(path.resolve(uiDir ?? ".", "package.json"))("playwright-core");

export const SKIP = 77;
// How long a wait for the page or the program may take before the test fails.
export const WAIT_MS = 60000;

export function freePort(kind = "tcp") {
  return new Promise((resolve) => {
    if (kind === "udp") {
      const s = dgram.createSocket("udp4");
      s.bind(0, "127.0.0.1", () => {
        const { port } = s.address();
        s.close(() => resolve(port));
      });
      return;
    }
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const cleanups = [];
export const onCleanup = (fn) => cleanups.push(fn);

export function tempDir(prefix = "tavrik-e2e-") {
  const d = mkdtempSync(path.join(os.tmpdir(), prefix));
  onCleanup(() => rmSync(d, { recursive: true, force: true }));
  return d;
}

// Starts the program headless. `dataDir` may be shared between starts;
// `launcher` runs before the program, given the program's path (e.g. setpriv).
export async function startProgram({ dataDir, env = {}, launcher = [] } = {}) {
  const dir = dataDir ?? path.join(tempDir(), "data");
  const token = "e2e-" + Math.random().toString(16).slice(2);
  const child = spawn(launcher[0] ?? bin, launcher.length ? [...launcher.slice(1), bin] : [], {
    env: {
      ...process.env,
      TAVRIK_HEADLESS: "1",
      TAVRIK_DATA_DIR: dir,
      // The program picks its own port, read from its first line: one picked
      // here and released could be taken before the program binds it. The
      // lock on port 0 is one of its own, which no other start meets.
      TAVRIK_UI_PORT: "0",
      TAVRIK_UI_TOKEN: token,
      TAVRIK_LOCK_PORT: "0",
      TAVRIK_TC_PORT: String(await freePort("udp")),
      TAVRIK_NO_RES_PREFS: "1",
      TAVRIK_RESOLUME_DIR: path.join(dir, "no-resolume"),
      ...env,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  let err = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no page address: " + err)), 60000);
    child.stderr.on("data", (d) => {
      err += d;
      const m = err.match(/\[Tavrik\] ui (http:\/\/127\.0\.0\.1:\d+\/#t=\S+)\n/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`the program ended (${code}): ${err}`)));
  });
  const stop = async () => {
    if (child.exitCode === null) child.kill("SIGTERM");
    return exited;
  };
  onCleanup(() => child.exitCode === null && child.kill("SIGKILL"));
  return { url, token, dataDir: dir, child, exited, stop, stderr: () => err, base: url.replace(/\/#.*$/, "") };
}

// One Chromium per test; each page gets its own persistent profile so Web
// Storage survives a reload.
export async function browser({ width = 1480, height = 920 } = {}) {
  const context = await chromium.launchPersistentContext(path.join(tempDir(), "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width, height },
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run"],
  });
  onCleanup(() => context.close());
  // Every wait returns as soon as what it waits for comes; the limit is for a
  // machine whose every core is busy.
  context.setDefaultTimeout(WAIT_MS);
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (e) => console.error("page error:", e.message));
  return { context, page };
}

// The page's store, read in the page.
export const store = (page, pick) => page.evaluate(pick);

// Waits until `fn` (run in the page) answers a true value; answers it.
export async function until(page, fn, arg, timeout = WAIT_MS) {
  const h = await page.waitForFunction(fn, arg, { timeout, polling: 50 });
  return h.jsonValue();
}

// Calls `check` (in the test) every 50 ms until it answers a true value or
// `timeout` passes; answers its last answer.
export async function poll(check, timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  for (;;) {
    const got = await check();
    if (got || Date.now() >= end) return got;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Calls a command through the page's bridge: {ok} or {err}.
export const call = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => window.tavrikBridge.invoke(c, a).then((ok) => ({ ok }), (err) => ({ err })), [cmd, args]);

// Exits with the skip code when one of the commands is not built yet.
export async function needCommands(page, names) {
  for (const n of names) {
    const r = await call(page, n, n === "get_presses" ? { hash: "0" } : n === "pad_preset" ? { name: "classic" } : {});
    if (typeof r.err === "string" && r.err.includes("is not available in this build")) {
      console.log(`skipped: ${n} is not built yet`);
      await finish(SKIP);
    }
  }
}

let shotN = 0;
// `clip`: a part of the page {x, y, width, height}, for a close look.
export async function shot(page, name, clip) {
  if (!outDir) return;
  mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, `${String(++shotN).padStart(2, "0")}-${name}.png`);
  await page.screenshot({ path: file, clip });
  return file;
}

// A mono 16-bit WAV of clicks at `bpm` over a low tone, `seconds` long.
export function writeWav(file, seconds = 30, bpm = 120, rate = 22050) {
  const n = Math.round(seconds * rate);
  const buf = Buffer.alloc(44 + n * 2);
  buf.write("RIFF", 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write("WAVE", 8); buf.write("fmt ", 12);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22); buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34); buf.write("data", 36);
  buf.writeUInt32LE(n * 2, 40);
  const beat = (60 / bpm) * rate;
  for (let i = 0; i < n; i++) {
    const since = i % beat;
    const click = since < 600 ? Math.sin((2 * Math.PI * 60 * i) / rate) * Math.exp(-since / 120) * 0.9 : 0;
    const hat = (Math.floor(i / (beat / 2)) % 2 === 1 && since % (beat / 2) < 200) ? (Math.random() * 2 - 1) * 0.2 : 0;
    const v = click + hat + Math.sin((2 * Math.PI * 110 * i) / rate) * 0.05;
    buf.writeInt16LE(Math.max(-32767, Math.min(32767, Math.round(v * 32767))), 44 + i * 2);
  }
  writeFileSync(file, buf);
  return file;
}

// An MP3 (or with `ext` "ogg", an Ogg Vorbis file) of `minutes` minutes made
// by joining one minute of writeWav's clicks (at a tempo whose beats fill the
// minute, so the grid runs on across each seam) and encoding the whole once,
// as a DJ mix is: one file, one encoder lead-in. `args`: the encoder's options.
export function longMp3(dir, name, minutes, bpm = 124, args = ["-ac", "1", "-ar", "44100", "-b:a", "128k"], ext = "mp3") {
  const minute = readFileSync(writeWav(path.join(dir, name + "-minute.wav"), 60, bpm));
  const data = minute.subarray(44);
  const wav = Buffer.alloc(44 + data.length * minutes);
  minute.copy(wav, 0, 0, 44);
  wav.writeUInt32LE(36 + data.length * minutes, 4);
  wav.writeUInt32LE(data.length * minutes, 40);
  for (let m = 0; m < minutes; m++) data.copy(wav, 44 + m * data.length);
  const joined = path.join(dir, name + ".wav");
  writeFileSync(joined, wav);
  const out = path.join(dir, name + "." + ext);
  const codec = ext === "ogg" ? "libvorbis" : "libmp3lame";
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-i", joined, "-c:a", codec, ...args, out]);
  rmSync(joined);
  return out;
}

// The fake Tollix behind its line front.
export async function startTollix() {
  const child = spawn(frontBin, [], { stdio: ["pipe", "pipe", "inherit"] });
  onCleanup(() => child.exitCode === null && child.kill("SIGKILL"));
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  let first;
  const ports = new Promise((r) => (first = r));
  lines.on("line", (l) => (first ? (first(JSON.parse(l)), (first = null)) : waiting.shift()?.(l)));
  const { link, http } = await ports;
  const send = (line) =>
    new Promise((resolve, reject) => {
      waiting.push((answer) => (answer.startsWith("error") ? reject(new Error(answer)) : resolve(answer)));
      child.stdin.write(line + "\n");
    });
  return { link, http, send, close: () => child.stdin.end() };
}

// The fake Resolume (web interface and OSC input) behind its front, with the
// front's fault switches as `flags`: answers its ports {rest, osc}.
export async function startResolume(flags = []) {
  const child = spawn(resolumeFrontBin, flags, { stdio: ["pipe", "pipe", "inherit"] });
  onCleanup(() => child.exitCode === null && child.kill("SIGKILL"));
  const first = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", resolve);
    child.on("exit", (code) => reject(new Error(`the fake Resolume ended (${code})`)));
  });
  return { ...JSON.parse(first), close: () => child.stdin.end() };
}

export async function finish(code) {
  for (const fn of cleanups.reverse()) {
    try {
      await fn();
    } catch {}
  }
  process.exit(code);
}

// Runs the test body; cleans up whatever happened.
export async function run(name, body) {
  try {
    await body();
    console.log(`${name} passed`);
    await finish(0);
  } catch (e) {
    console.error(e);
    await finish(1);
  }
}

// Opens the program's page and waits for the first engine state.
export async function openApp(program, opts) {
  const b = await browser(opts);
  await b.page.goto(program.url);
  await b.page.waitForSelector('[data-testid="app"]');
  return b;
}
