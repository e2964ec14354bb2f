// Listening to a long MP3 made at test time by joining minutes of clicks:
// Listen from near its end sounds from parts of the preview alone, each asked
// as the one before runs short and each the whole preview's samples at its
// place, so the page never holds the whole song; a start again further back
// plays the same way, and the presses the click scheduler sounds follow the
// heard position across the seams.
import assert from "node:assert/strict";
import { call, longMp3, openApp, run, shot, startProgram, tempDir, until } from "./harness.mjs";
import { sleep, state } from "./workspace.mjs";

const LONG_MS = 240000;
// Just past the length up to which the page keeps a whole preview.
const MINUTES = 16;
const RATE = 22050;
// The largest answer a part can be: the longest part the page asks for (30 s).
const PART_BYTES_MAX = 8 + 8 + 2 * 30 * RATE;

// The preview parts the page asks for and the raw answers it gets, by id.
function watchSocket(page) {
  const asks = [];
  const answers = new Map();
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string" && payload.includes('"preview_audio"')) asks.push(JSON.parse(payload));
    });
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string") answers.set(Number(payload.readBigUInt64LE(0)), payload.subarray(8));
    });
  });
  return { asks, answers };
}

const heardPast = (page, t) =>
  until(page, (x) => (window.__TAVRIK_PREVIEW__.heardAt(x) ?? Infinity) < performance.now(), t, LONG_MS);

await run("page listen long test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const { asks, answers } = watchSocket(page);
  await page.reload();
  await page.waitForSelector('[data-testid="app"]');
  const file = longMp3(tempDir(), "mix", MINUTES);
  const [{ hash }] = (await call(page, "open_files", { paths: [file] })).ok;
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, LONG_MS);
  await page.getByTestId("listen").waitFor();
  // The whole preview, for the samples each part must hold.
  const res = await fetch(`${program.base}/invoke/preview_audio?t=${program.token}`, { method: "POST", body: JSON.stringify({ hash }) });
  assert.equal(res.status, 200);
  const whole = Buffer.from(await res.arrayBuffer());
  const wholeCount = whole.readUInt32LE(4);
  assert.ok(Math.abs(wholeCount / RATE - MINUTES * 60) < 1, `the whole preview lasts ${wholeCount / RATE} s`);

  for (const fromSec of [MINUTES * 60 - 60, 90]) {
    const asked = asks.length;
    await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ cursor: t }), fromSec);
    await page.getByTestId("listen").click();
    await until(page, () => window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
    // Past the first part and into the second.
    await heardPast(page, fromSec + 25);
    assert.equal((await state(page)).preview.playing, true);
    const mine = asks.slice(asked);
    assert.ok(mine.length >= 2, "a part after the first");
    let end = Math.floor(fromSec * RATE);
    for (const a of mine) {
      assert.ok(a.args.first !== undefined && a.args.count > 0, "only parts are asked for: " + JSON.stringify(a.args));
      assert.equal(a.args.first, end, "each part begins where the one before ends");
      end = a.args.first + a.args.count;
      const body = answers.get(a.id);
      if (!body) continue; // still on its way
      assert.ok(body.length <= PART_BYTES_MAX);
      assert.equal(body.readUInt32LE(4), a.args.count);
      const from = 8 + 2 * a.args.first;
      assert.ok(body.subarray(8).equals(whole.subarray(from, from + 2 * a.args.count)), `the part from ${a.args.first} is the whole's`);
    }
    // The clicks sounded along the heard song, past the seam too.
    const ticks = await page.evaluate(() => window.__TAVRIK_PREVIEW__.ticks.map((k) => k.t));
    assert.ok(ticks.some((t) => t > fromSec + 20 && t < fromSec + 25), "clicks after the first part's end");
    if (fromSec > 90) await shot(page, "listening-near-the-end");
    await page.getByTestId("listen").click();
    await until(page, () => !window.__TAVRIK_STORE__.getState().preview.playing, undefined, LONG_MS);
    await sleep(200);
  }
});
