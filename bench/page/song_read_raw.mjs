// What choosing a long song costs the page's main thread, traced over a bare
// CDP connection: Chromium started here with no driver attached, so none of
// the DevTools domains a driver turns on (network tracking among them) is on,
// and no garbage is collected by force: what a user's browser does. The long
// MP3 (60 minutes unless told) is chosen with Listen playing on a short song,
// as in song_read_bench (LISTEN=0: with Listen stopped). Each round's trace is
// kept in OUT_DIR; MORE adds trace categories.
// usage: scripts/node --experimental-websocket bench/page/song_read_raw.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR [ROUNDS=3] [SONG_MIN=60] [MORE=category,...]
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { finish, longMp3, onCleanup, outDir, startProgram, tempDir, writeWav } from "../../tests/e2e/harness.mjs";
import { BLINK_GC, CATEGORIES, heldIn, mainThreadTasks } from "../../tests/e2e/tasks.mjs";

const rounds = Number(process.argv[6] ?? 3);
const MINUTES = Number(process.argv[7] ?? 60);
const MORE = (process.argv[8] ?? "").split(",").filter(Boolean);
const categories = [...CATEGORIES, ...BLINK_GC, ...MORE];
const LISTEN = process.env.LISTEN !== "0";
const LONG_MS = 50;
const SHOWN = 3;
const SETTLE_MS = 3000;
const DRAWN_MS = 3000;

// One CDP session on the page's target, over the browser's socket.
async function connect(port) {
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const ws = new WebSocket(targets.find((t) => t.type === "page").webSocketDebuggerUrl);
  await new Promise((r, j) => { ws.onopen = r; ws.onerror = j; });
  let id = 0;
  const waiting = new Map();
  const listeners = new Map();
  ws.onmessage = ({ data }) => {
    const m = JSON.parse(data);
    if (m.id && waiting.has(m.id)) {
      const { resolve, reject } = waiting.get(m.id);
      waiting.delete(m.id);
      m.error ? reject(new Error(JSON.stringify(m.error))) : resolve(m.result);
    } else for (const fn of listeners.get(m.method) ?? []) fn(m.params);
  };
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    waiting.set(++id, { resolve, reject });
    ws.send(JSON.stringify({ id, method, params }));
  });
  const on = (method, fn) => listeners.set(method, [...(listeners.get(method) ?? []), fn]);
  return { send, on };
}

async function launch(url) {
  const profile = tempDir("tavrik-raw-");
  const child = spawn("/usr/bin/chromium", ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run", "--autoplay-policy=no-user-gesture-required", "--window-size=1480,920", "--remote-debugging-port=0",
    `--user-data-dir=${profile}`, url], { stdio: "ignore" });
  onCleanup(() => child.exitCode === null && child.kill("SIGKILL"));
  const file = path.join(profile, "DevToolsActivePort");
  for (let i = 0; !existsSync(file) || !readFileSync(file, "utf8").includes("\n"); i++) {
    if (i > 600) throw new Error("Chromium gave no debugging port");
    await new Promise((r) => setTimeout(r, 100));
  }
  return connect(Number(readFileSync(file, "utf8").split("\n")[0]));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page's steps over the session.
function drive(cdp) {
  const evaluate = async (expression) => {
    const r = await cdp.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true, userGesture: true });
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  const until = async (expression, timeout = 3600000) => {
    for (const end = Date.now() + timeout; Date.now() < end; await sleep(50)) if (await evaluate(expression)) return;
    throw new Error("never: " + expression);
  };
  const state = "window.__TAVRIK_STORE__.getState()";
  const songSel = (h) => `[data-testid="song"][data-hash="${h}"]`;
  return {
    evaluate,
    until,
    playing: () => evaluate(`${state}.preview.playing`),
    invoke: (cmd, args) => evaluate(`window.tavrikBridge.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`),
    click: (sel) => evaluate(`document.querySelector(${JSON.stringify(sel)}).click()`),
    choose: (h) => evaluate(`window.__before = ${state}.song?.analysis; document.querySelector('${songSel(h)}').click()`),
    listed: (h) => until(`!!document.querySelector('${songSel(h)}')`, 60000),
    // The song shown, ready, with an analysis read since it was chosen.
    shown: (h) => until(`(() => { const a = ${state}; return a.hash === "${h}" && a.song?.status?.state === "ready" && ` +
      `!!a.song.analysis && a.song.analysis !== window.__before; })()`),
  };
}

try {
  const program = await startProgram();
  const cdp = await launch(program.url);
  await cdp.send("Runtime.enable");
  await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1480, height: 920, deviceScaleFactor: 1, mobile: false });
  const p = drive(cdp);
  await p.until(`!!document.querySelector('[data-testid="app"]') && !!window.tavrikBridge`, 60000);
  const dir = tempDir();
  const [{ hash }, { hash: other }] = await p.invoke("open_files", { paths: [longMp3(dir, "mix", MINUTES), writeWav(path.join(dir, "short.wav"), 60)] });
  await p.listed(hash);
  await p.choose(hash);
  await p.shown(hash);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const rows = [];
  for (let r = 0; r < rounds; r++) {
    await p.choose(other);
    await p.shown(other);
    if (LISTEN) {
      await p.click('[data-testid="listen"]');
      await p.until("window.__TAVRIK_STORE__.getState().preview.playing", 120000);
    }
    await sleep(SETTLE_MS);
    events.length = 0;
    await cdp.send("Tracing.start", { traceConfig: { includedCategories: categories }, transferMode: "ReportEvents" });
    await p.choose(hash);
    await p.shown(hash);
    await sleep(DRAWN_MS);
    const done = new Promise((res) => cdp.on("Tracing.tracingComplete", res));
    await cdp.send("Tracing.end");
    if ((await done).dataLossOccurred) throw new Error("the trace lost events");
    if (outDir) {
      mkdirSync(outDir, { recursive: true });
      writeFileSync(path.join(outDir, `chosen-${r + 1}.json`), JSON.stringify({ traceEvents: events }));
    }
    const tasks = mainThreadTasks(events).sort((a, b) => b.ownMs - a.ownMs);
    const long = tasks.filter((t) => t.ownMs >= LONG_MS);
    console.log(`round ${r + 1}, chosen with Listen ${LISTEN ? "on" : "stopped"}: ${long.length} tasks of ${LONG_MS} ms or more; the longest:`);
    for (const t of tasks.slice(0, SHOWN)) console.log(`    ${t.ownMs.toFixed(0)} ms (wall ${t.wallMs.toFixed(0)}): ${heldIn(t, events)}`);
    rows.push({ long: long.length, longestMs: tasks[0].ownMs });
    if (LISTEN && (await p.playing())) await p.click('[data-testid="listen"]');
  }
  console.log(`a ${MINUTES}-minute MP3, ${rounds} rounds, bare CDP: tasks ≥ ${LONG_MS} ms ${rows.map((x) => x.long).join("/")}, ` +
    `longest ${Math.max(...rows.map((x) => x.longestMs)).toFixed(0)} ms of own CPU`);
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
