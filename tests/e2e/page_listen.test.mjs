// Listening: Space plays from the red bar (data-playing, click ticks), the
// engine fires the pads meanwhile (OSC at a loopback sink, LIVE records), the
// page tells the engine where the sound is at the start and again when its
// output falls behind, stopping moves the red bar to where it stopped, and a
// start in the last quarter second starts from the beginning. Nothing here
// waits a set time for something to happen: each step waits for what it looks
// for, so a busy machine only makes it slower.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import { call, onCleanup, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { keepAudioContext, openSong, sleep, state } from "./workspace.mjs";

// Each datagram's address, and when it arrived on the shared wall clock (ms).
function oscSink() {
  const sock = dgram.createSocket("udp4");
  const got = [];
  got.at_ms = [];
  sock.on("message", (m) => {
    got.at_ms.push(Date.now());  // the system clock, as the page converts to
    got.push(m.toString("latin1", 0, m.indexOf(0)));
  });
  onCleanup(() => sock.close());
  return new Promise((r) => sock.bind(0, "127.0.0.1", () => r({ port: sock.address().port, got })));
}

const kicks = (sink) => sink.got.filter((a) => a === "/kick/hit").length;
const LONG_MS = 60000;

// Waits until `fn` (in the test) answers a true value, polling.
async function waitFor(fn, what, ms = LONG_MS) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error("never: " + what);
    await sleep(20);
  }
}

await run("page listen test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const { page, context } = await openApp(program);
  await context.addInitScript(keepAudioContext);
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  await openSong(page, { seconds: 90 });
  await call(page, "set_settings", { patch: { latencyMs: 0 } });

  // The kick pad presses an OSC address at the sink.
  const doc = (await state(page)).doc;
  const pi = doc.pads.findIndex((p) => p.enabled && p.rule.source === "kick");
  doc.pads[pi].targets = [{ id: "", kind: "osc", name: "sink", address: "/kick/hit", args: [{ type: "int", value: 1 }], upArgs: [],
    host: "127.0.0.1", port: sink.port, key: "", msgs: [], learned: "", ptype: "", piano: false }];
  const saved = (await call(page, "save_song", { doc })).ok;
  assert.equal(saved.ok, true);
  // The page shows the stored document as it would after its own edit.
  await page.evaluate((d) => { const s = window.__TAVRIK_STORE__.getState(); window.__TAVRIK_STORE__.setState({ song: { ...s.song, doc: d } }); }, saved.doc);

  // Space plays from the red bar at 2 s.
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ cursor: 2 }));
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
  assert.equal((await state(page)).preview.t, 2);
  // The engine was told the position heard as the start was planned: before 2 s by the start's
  // lead and the output's latency.
  const told = await page.evaluate(() => window.__TAVRIK_PREVIEW__.handovers[0]);
  assert.equal(told.along, false);
  assert.ok(told.t < 2 && told.t > 1.5, `told ${told.t}`);
  await until(page, () => document.querySelector('[data-testid="playhead"]').dataset.playing === "1", undefined, LONG_MS);
  await until(page, () => window.__TAVRIK_PREVIEW__.ticks.length > 4, undefined, LONG_MS);
  const ticks = await page.evaluate(() => window.__TAVRIK_PREVIEW__.ticks.map((x) => ({ ...x })));
  assert.ok(ticks.every((x) => x.t > 1.99));
  await until(page, (pi) => window.__TAVRIK_PREVIEW__.ticks.some((x) => x.pad === pi), pi, LONG_MS);
  await until(page, () => window.__TAVRIK_STORE__.getState().log.some((r) => r.live), null, LONG_MS);
  await waitFor(() => kicks(sink) > 0, "a press at the sink: " + sink.got.slice(0, 5).join(" "));

  // The output falls behind, as a busy machine's does: the page hands the position it hears
  // over again, as a correction of this run, and the engine goes on pressing.
  const before = await page.evaluate(() => window.__TAVRIK_PREVIEW__.handovers.length);
  await page.evaluate(async () => {
    await window.__audioContext.suspend();
    await new Promise((r) => setTimeout(r, 60));
    await window.__audioContext.resume();
  });
  const [prev, next] = await until(page, (n) => {
    const h = window.__TAVRIK_PREVIEW__.handovers;
    return h.length > n && h.slice(-2);
  }, before, LONG_MS);
  assert.equal(next.along, true);
  // Where the engine's line stood when the correction was told, less what was heard then: the
  // output stood still for 60 ms, so the sound is behind.
  const step = next.t - (prev.t + (next.atMs - prev.atMs) / 1000);
  assert.ok(step < -0.002, `corrected by ${(step * 1000).toFixed(1)} ms`);
  const pressed = kicks(sink);
  await waitFor(() => kicks(sink) > pressed, "a press after the correction");
  assert.match(await page.getByTestId("listen").innerText(), /■/);
  await shot(page, "listening");

  // How far each press at the sink was from its sound, for the log: a busy machine delivers later.
  const heard = await page.evaluate((pi) => {
    const s = window.__TAVRIK_STORE__.getState();
    return s.song.presses[pi].map((p) => window.__TAVRIK_PREVIEW__.heardAt(p.t)).filter((m) => m !== null).map((m) => Date.now() - performance.now() + m);
  }, pi);
  const offsets = sink.got.flatMap((a, i) => (a !== "/kick/hit" ? [] : [sink.got.at_ms[i] - heard.reduce((b, h) => (Math.abs(h - sink.got.at_ms[i]) < Math.abs(b - sink.got.at_ms[i]) ? h : b), Infinity)]));
  console.log(`presses after their sound (ms): ${offsets.map((o) => o.toFixed(1)).join(" ")}`);

  // Stop once past 3.5 s: the red bar stays where the sound was.
  await until(page, () => (window.__TAVRIK_PREVIEW__.heardAt(3.5) ?? Infinity) < performance.now(), undefined, LONG_MS);
  await page.getByTestId("listen").click();
  const st = await state(page);
  const d = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.analysis.duration);
  assert.equal(st.preview.playing, false);
  assert.ok(st.cursor > 3.5 && st.cursor < d, `cursor ${st.cursor}`);
  assert.equal(st.preview.t, st.cursor);
  // Once the engine has the stop and no press is on its way, nothing more comes.
  await waitFor(async () => (await call(page, "get_state")).ok.schedule.preview === false, "the engine's stop");
  let quiet = { n: sink.got.length, since: Date.now() };
  await waitFor(() => {
    if (sink.got.length !== quiet.n) quiet = { n: sink.got.length, since: Date.now() };
    return Date.now() - quiet.since > 300;
  }, "a quiet sink");
  const n = kicks(sink);
  await sleep(600);
  assert.equal(kicks(sink), n, "nothing fires after the stop");
  assert.equal(await page.getByTestId("playhead").getAttribute("data-playing"), "0");
  await shot(page, "stopped");

  // 0.1 s before the end starts from the beginning.
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), d - 0.1);
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
  assert.equal((await state(page)).preview.t, 0);
  assert.equal((await state(page)).cursor, 0);
  await page.keyboard.press("Space");
  assert.equal((await state(page)).preview.playing, false);
});
