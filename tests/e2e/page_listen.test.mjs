// Listening: Space plays from the red bar (data-playing, click ticks), the
// engine fires the pads meanwhile (OSC at a loopback sink, LIVE records),
// stopping moves the red bar to where it stopped, and a start in the last
// quarter second starts from the beginning.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import { call, onCleanup, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

function oscSink() {
  const sock = dgram.createSocket("udp4");
  const got = [];
  sock.on("message", (m) => got.push(m.toString("latin1", 0, m.indexOf(0))));
  onCleanup(() => sock.close());
  return new Promise((r) => sock.bind(0, "127.0.0.1", () => r({ port: sock.address().port, got })));
}

await run("page listen test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const { page } = await openApp(program);
  await openSong(page, { seconds: 30 });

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
  assert.equal((await state(page)).preview.t, 2);
  await until(page, () => document.querySelector('[data-testid="playhead"]').dataset.playing === "1");
  await sleep(2000);
  const ticks = await page.evaluate(() => window.__TAVRIK_PREVIEW__.ticks.map((x) => ({ ...x })));
  assert.ok(ticks.length > 4, `ticks ${ticks.length}`);
  assert.ok(ticks.every((x) => x.t > 1.99));
  assert.ok(ticks.some((x) => x.pad === pi));
  await until(page, () => window.__TAVRIK_STORE__.getState().log.some((r) => r.live), null, 10000);
  assert.ok(sink.got.filter((a) => a === "/kick/hit").length > 0, "presses reached the sink: " + sink.got.slice(0, 5).join(" "));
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
