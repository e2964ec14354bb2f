// Listening while the program ends and starts again at the same address, twice
// (ended once by SIGTERM, once by SIGKILL): the page reconnects, hands the
// heard position over to the new program, and its presses reach a loopback
// OSC sink again each time, while "■ Stop" still shows.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import { call, onCleanup, openApp, run, shot, startProgram, until } from "./harness.mjs";
import { openSong, sleep, state } from "./workspace.mjs";

const LONG_MS = 90000;
// Long enough to play through two starts of the program on a busy machine.
const SONG_SEC = 150;

function oscSink() {
  const sock = dgram.createSocket("udp4");
  const got = [];
  sock.on("message", (m) => got.push(m.toString("latin1", 0, m.indexOf(0))));
  onCleanup(() => sock.close());
  return new Promise((r) => sock.bind(0, "127.0.0.1", () => r({ port: sock.address().port, got })));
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
  page.on("websocket", (ws) =>
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") rawMax = Math.max(rawMax, payload.length);
    }),
  );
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
    const before = { kicks: kicks(), told: await page.evaluate(() => window.__TAVRIK_PREVIEW__.handovers.length) };
    current = await startProgram({ dataDir: program.dataDir, env: again });
    await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === null, null, LONG_MS);
    const told = await until(page, (n) => window.__TAVRIK_PREVIEW__.handovers.length > n && window.__TAVRIK_PREVIEW__.handovers.at(-1), before.told, LONG_MS);
    assert.equal(told.along, true);
    await waitFor(() => kicks() > before.kicks, `a press from the program started again after ${end}`);
    assert.equal((await state(page)).preview.playing, true);
    assert.match(await page.getByTestId("listen").innerText(), /■/);
  }
  await shot(page, "listening-on");
  await page.keyboard.press("Space");
  await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing);
});
