// Presses fired while the page's preview drives the playhead reach the status
// bar as records, newest first, with their lateness; a backlog of them, sent
// while the page's thread was held, leaves the song view in place and the
// log whole and in order.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import path from "node:path";
import { call, onCleanup, openApp, run, shot, startProgram, tempDir, until, writeWav } from "./harness.mjs";

await run("page fired test", async () => {
  const sink = dgram.createSocket("udp4");
  let received = 0;
  sink.on("message", () => received++);
  await new Promise((r) => sink.bind(0, "127.0.0.1", r));
  onCleanup(() => sink.close());

  const program = await startProgram();
  const { page } = await openApp(program);
  const wav = writeWav(path.join(tempDir(), "Nhịp.wav"), 12);
  await page.evaluate((p) => (window.__TAVRIK_PICK__ = { audio: p }), wav);
  await page.getByTestId("open-file").click();
  const hash = await until(page, () => {
    const s = window.__TAVRIK_STORE__.getState();
    return s.song?.status?.state === "ready" && s.song.analysis && s.hash;
  }, undefined, 60000);

  const doc = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.doc);
  doc.pads = [{ id: "p1", name: "Kick", color: "#ff2d55", enabled: true, mode: "trigger", flashMs: 60,
    rule: { source: "manual", added: [0.3, 0.6, 0.9, 1.2, 1.5, 1.8] },
    targets: [{ id: "t1", kind: "osc", name: "Sink", address: "/kick", args: [{ type: "int", value: 1 }], upArgs: [],
      host: "127.0.0.1", port: sink.address().port, key: "", msgs: [], learned: "", ptype: "", piano: false }] }];
  assert.equal((await call(page, "save_song", { doc })).ok.ok, true);
  assert.deepEqual(await call(page, "preview_set", { hash, playing: true, t: 0, fire: true, from: 0 }), { ok: null });
  await until(page, () => document.querySelectorAll('[data-testid="log-rec"]').length >= 6);
  await call(page, "preview_set", { hash, playing: false, t: 2, fire: true, from: null });

  const recs = await page.getByTestId("log-rec").allTextContents();
  for (const r of recs) assert.match(r, /^●Kick(REC)?\+?LIVE[+-]\d+\.\dms$/, r);
  const log = await page.evaluate(() => window.__TAVRIK_STORE__.getState().log.map((r) => r.tSong));
  assert.deepEqual(log.slice(0, 6).map((t) => Math.round(t * 10) / 10), [1.8, 1.5, 1.2, 0.9, 0.6, 0.3]);
  assert.match(await page.getByTestId("counts").innerText(), /^\d+ ● · 6$/);
  assert.ok(received >= 6, `the sink got ${received} messages`);
  await shot(page, "fired");

  // A backlog: presses every 30 ms for 4.5 s while the page's thread is held for 5 s, so that
  // they all wait for it at once.
  const burst = Array.from({ length: 150 }, (_, i) => Math.round((3 + i * 0.03) * 1000) / 1000);
  doc.pads[0].name = "Burst";
  doc.pads[0].rule = { source: "manual", added: burst };
  assert.equal((await call(page, "save_song", { doc })).ok.ok, true);
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.doc?.pads?.[0]?.name === "Burst");
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const before = await page.evaluate(() => window.__TAVRIK_STORE__.getState().fired);
  assert.deepEqual(await call(page, "preview_set", { hash, playing: true, t: 2.5, fire: true, from: 2.5 }), { ok: null });
  await page.evaluate(() => {
    const end = performance.now() + 5000;
    while (performance.now() < end);
  });
  const fired = await until(page, (n) => {
    const s = window.__TAVRIK_STORE__.getState();
    return s.fired >= n && s.fired;
  }, before + burst.length);
  await call(page, "preview_set", { hash, playing: false, t: 8, fire: true, from: null });
  assert.equal(fired, before + burst.length);
  assert.deepEqual(errors, []);
  assert.equal(await page.getByTestId("ui-error").count(), 0);
  assert.equal(await page.getByTestId("listen").count(), 1);
  assert.equal(await page.getByTestId("pad-tile").count(), 1);
  const burstLog = await page.evaluate(() => window.__TAVRIK_STORE__.getState().log.filter((r) => r.pad === "Burst").map((r) => r.tSong));
  assert.deepEqual(burstLog.map((t) => Math.round(t * 1000) / 1000), [...burst].reverse());
  assert.match(await page.getByTestId("counts").innerText(), new RegExp(`^\\d+ ● · ${fired}$`));
  await shot(page, "fired-backlog");
});
