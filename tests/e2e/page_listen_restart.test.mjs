// Listening while the program ends and starts again at the same address, twice
// (ended once by SIGTERM, once by SIGKILL): the page reconnects, hands the
// heard position over to the new program once, to fire from there on, and its
// presses reach a loopback OSC sink again each time, while "■ Stop" still
// shows. The sink's kernel stamps place each press on the heard song: the
// started program's presses from there on meet their kicks.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { call, onCleanup, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

const LONG_MS = 90000;
// Long enough to play through two starts of the program on a busy machine.
const SONG_SEC = 150;

// A press this far from every kick of the song heard at its arrival is not on
// the sound: a press for a moment already passed comes 0.7 s or more off; a
// busy machine's late press stays well within it.
const ON_SOUND_SEC = 0.15;
// How soon after a start's point its chased presses are heard, at most.
const CHASE_HEARD_SEC = 0.25;

// The kernel-stamped sink: every message's address and its arrival (wall-clock ms).
async function oscSink() {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "../peers/stamped_sink.py");
  const child = spawn("/usr/bin/python3", [script], { stdio: ["ignore", "pipe", "inherit"] });
  onCleanup(() => child.kill("SIGKILL"));
  const lines = readline.createInterface({ input: child.stdout });
  const got = [];
  const stamps = [];
  const port = await new Promise((resolve) => {
    lines.once("line", (l) => resolve(Number(l)));
  });
  lines.on("line", (l) => {
    const [ns, address] = l.split(" ");
    got.push(address);
    stamps.push({ address, wallMs: Number(BigInt(ns) / 1000n) / 1000 });
  });
  return { port, got, stamps };
}

// The song time heard at wall-clock `wallMs`, from the page's heard position now.
async function heardLine(page) {
  const now = await page.evaluate(() => {
    const perf = performance.now();
    const at100 = window.__TAVRIK_PREVIEW__.heardAt(100);
    return { wall: Date.now(), song: 100 + (perf - at100) / 1000 };
  });
  return (wallMs) => now.song + (wallMs - now.wall) / 1000;
}

async function waitFor(fn, what, ms = LONG_MS) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error("never: " + what);
    await sleep(20);
  }
}

await run("page listen restart test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const again = { TAVRIK_UI_PORT: String(new URL(program.base).port), TAVRIK_UI_TOKEN: program.token };
  const { page } = await openApp(program);
  // The largest raw answer the page got: the whole preview once it has come.
  let rawMax = 0;
  const told = [];
  page.on("websocket", (ws) => {
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") rawMax = Math.max(rawMax, payload.length);
    });
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string" && payload.includes('"preview_set"')) told.push(JSON.parse(payload).args);
    });
  });
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await openSong(page, { seconds: SONG_SEC });
  await call(page, "set_settings", { patch: { latencyMs: 0 } });
  const doc = (await state(page)).doc;
  const pi = doc.pads.findIndex((p) => p.enabled && p.rule.source === "kick");
  doc.pads[pi].targets = [{ id: "", kind: "osc", name: "sink", address: "/kick/hit", args: [{ type: "int", value: 1 }], upArgs: [],
    host: "127.0.0.1", port: sink.port, key: "", msgs: [], learned: "", ptype: "", piano: false }];
  assert.equal((await call(page, "save_song", { doc })).ok.ok, true);

  const kicks = () => sink.got.filter((a) => a === "/kick/hit").length;
  const pressTimes = (await state(page)).presses[pi].map((p) => p.t);
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
  await waitFor(() => kicks() > 0, "a press at the sink");
  // The page plays on from its own copy of the song while the program is away.
  await waitFor(() => rawMax >= 8 + 8 + 2 * (SONG_SEC - 1) * 22050, "the whole preview");

  let current = program;
  for (const end of ["SIGTERM", "SIGKILL"]) {
    current.child.kill(end);
    await current.exited;
    await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === "lost", null, LONG_MS);
    const before = { kicks: kicks(), told: told.length, stamps: sink.stamps.length };
    current = await startProgram({ dataDir: program.dataDir, env: again });
    await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === null, null, LONG_MS);
    await waitFor(() => told.length > before.told, `the heard position handed over after ${end}`);
    // Once, as a correction from where the listener is: nothing the page sent while the program was away.
    const back = told.slice(before.told);
    assert.equal(back[0].along, true);
    assert.equal(back[0].from, back[0].t);
    await waitFor(() => kicks() > before.kicks + 3, `presses from the program started again after ${end}`);
    const songAt = await heardLine(page);
    const offs = sink.stamps.slice(before.stamps).map(({ wallMs }) => {
      const heard = songAt(wallMs);
      const nearest = pressTimes.reduce((a, b) => (Math.abs(b - heard) < Math.abs(a - heard) ? b : a));
      return { heard, nearest, off: heard - nearest };
    });
    const seen = offs.map((o) => `${o.nearest.toFixed(2)}:${o.off.toFixed(3)}`).join(" ") +
      "; told " + JSON.stringify(told.slice(before.told).map((a) => [a.t, a.from, a.along, a.sentAt])) +
      "; stamps " + JSON.stringify(sink.stamps.slice(before.stamps).map((x) => x.wallMs));
    // A start puts back what its pads hold at its first moment: a press held
    // across `from` is sent again at once, as at any start, and is left out
    // here. On a busy machine it can be heard nearer the next kick than its
    // own, so it is told by when it is heard: before the first kick from
    // `from` on, and soon after `from`.
    const from = back[0].from;
    const firstKick = pressTimes.find((p) => p >= from);
    const chased = (o) => o.heard < Math.min(from + CHASE_HEARD_SEC, firstKick);
    for (const { off } of offs.filter((o) => o.nearest >= from && !chased(o))) {
      assert.ok(Math.abs(off) < ON_SOUND_SEC, `a press ${off.toFixed(3)} s off its kick after ${end} (kick:off ${seen})`);
    }
    assert.equal((await state(page)).preview.playing, true);
    assert.match(await page.getByTestId("listen").innerText(), /■/);
  }
  await shot(page, "listening-on");
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);
});
