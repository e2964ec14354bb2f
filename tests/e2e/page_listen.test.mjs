// Listening: Space plays from the red bar (data-playing, click ticks), the
// engine fires the pads meanwhile (OSC at a loopback sink, LIVE records),
// stopping moves the red bar to where it stopped, and a start in the last
// quarter second starts from the beginning.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import { call, onCleanup, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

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

const kNearMs = 40;

await run("page listen test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const { page } = await openApp(program);
  await openSong(page, { seconds: 30 });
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
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing);
  // When the start is heard, as the output tells at the start: an output that falls behind later
  // (a busy machine starves the audio thread) moves it, and the engine, on the wall clock, cannot follow.
  const heardStart0 = await page.evaluate(() => window.__TAVRIK_PREVIEW__.heardAt(2));
  assert.equal((await state(page)).preview.t, 2);
  await until(page, () => document.querySelector('[data-testid="playhead"]').dataset.playing === "1");
  await sleep(2000);
  const ticks = await page.evaluate(() => window.__TAVRIK_PREVIEW__.ticks.map((x) => ({ ...x })));
  assert.ok(ticks.length > 4, `ticks ${ticks.length}`);
  assert.ok(ticks.every((x) => x.t > 1.99));
  assert.ok(ticks.some((x) => x.pad === pi));
  await until(page, () => window.__TAVRIK_STORE__.getState().log.some((r) => r.live), null, 10000);
  assert.ok(sink.got.filter((a) => a === "/kick/hit").length > 0, "presses reached the sink: " + sink.got.slice(0, 5).join(" "));

  // Each press reaches the sink when its sound is heard: the moment the page's audio output plays the
  // press's song time, on the wall clock both processes share. A busy machine only ever delivers later,
  // so the earliest arrival measures the offset; a position handed over behind the sound shows in every press.
  // Page times go to the wall clock through Date.now(), the system clock the sink reads
  // (performance.timeOrigin can stand tens of ms off it).
  const heard = await page.evaluate((pi) => {
    const s = window.__TAVRIK_STORE__.getState();
    return s.song.presses[pi].map((p) => window.__TAVRIK_PREVIEW__.heardAt(p.t)).filter((m) => m !== null).map((m) => Date.now() - performance.now() + m);
  }, pi);
  const offsets = sink.got.flatMap((a, i) => {
    if (a !== "/kick/hit") return [];
    const at = sink.got.at_ms[i];
    const near = heard.reduce((b, h) => (Math.abs(h - at) < Math.abs(b - at) ? h : b), Infinity);
    return [at - near];
  }).sort((x, y) => x - y);
  assert.ok(offsets.length >= 3, `presses heard ${offsets.length}`);
  const slip = Math.abs((await page.evaluate(() => window.__TAVRIK_PREVIEW__.heardAt(2))) - heardStart0);
  const all = `(all: ${offsets.map((o) => o.toFixed(1)).join(" ")}; the output slipped ${slip.toFixed(1)} ms)`;
  // Chromium's fake output places its stamps ±12 ms off from one start to the next, ±21 ms with every core busy.
  assert.ok(offsets[0] <= kNearMs, `OSC ${offsets[0].toFixed(1)} ms after the sound ${all}`);
  assert.ok(offsets[0] >= -kNearMs - slip, `OSC ${(-offsets[0]).toFixed(1)} ms before the sound ${all}`);
  assert.match(await page.getByTestId("listen").innerText(), /■/);
  await shot(page, "listening");

  // Stop: the red bar stays where the sound was.
  await page.getByTestId("listen").click();
  const st = await state(page);
  assert.equal(st.preview.playing, false);
  assert.ok(st.cursor > 3.5 && st.cursor < 29, `cursor ${st.cursor}`);
  assert.equal(st.preview.t, st.cursor);
  const n = sink.got.length;
  await sleep(600);
  assert.equal(sink.got.filter((a) => a === "/kick/hit").length, sink.got.slice(0, n).filter((a) => a === "/kick/hit").length, "nothing fires after the stop");
  assert.equal(await page.getByTestId("playhead").getAttribute("data-playing"), "0");
  await shot(page, "stopped");

  // 0.1 s before the end starts from the beginning.
  const d = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.analysis.duration);
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), d - 0.1);
  await page.keyboard.press("Space");
  await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing);
  assert.equal((await state(page)).preview.t, 0);
  assert.equal((await state(page)).cursor, 0);
  await page.keyboard.press("Space");
  assert.equal((await state(page)).preview.playing, false);
});
