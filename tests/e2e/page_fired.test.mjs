// Presses fired while the page's preview drives the playhead reach the status
// bar as records, newest first, with their lateness.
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
});
