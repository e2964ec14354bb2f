// The song workspace's timeline: the wave's data attributes after analysis,
// zoom by buttons, slider and keys, the ruler moving the red bar, and Set BPM
// with a decimal comma, out of range, with letters and in hexadecimal, and
// sixteen pad lanes whose names fit in them.
import assert from "node:assert/strict";
import { call, openApp, run, shot, startProgram, until, WAIT_MS } from "./harness.mjs";
import { openSong, state, waveData } from "./workspace.mjs";

await run("page timeline test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await openSong(page, { seconds: 40 });
  await shot(page, "analysed");

  const d = await waveData(page);
  const [padsTop, padH, nameW, start, span] = d.pads.split(",").map(Number);
  assert.equal(nameW, 104);
  assert.equal(start, 0);
  assert.equal(span, 30);
  const lanes = d.lanes.split(",").map((l) => l.split(":").map(Number));
  const s0 = await state(page);
  const foundBpm = await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.analysis.bpm);
  assert.equal(lanes.length, s0.doc.pads.filter((p) => p.enabled).length);
  assert.equal(lanes[0][1], padsTop);
  assert.equal(lanes[0][2], padH);
  assert.equal(d.sel, "");
  assert.equal(d.selSig, "0:0");
  assert.equal(d.ghost, "");

  // Zoom: buttons, keys and the whole song.
  await page.getByTestId("zoom-in").click();
  assert.equal((await state(page)).view.span, 20);
  assert.equal(await page.getByTestId("zoom-span").innerText(), "20.0 s");
  await page.keyboard.press("-");
  assert.equal((await state(page)).view.span, 30);
  await page.keyboard.press("0");
  assert.equal((await state(page)).view.span, 40);
  assert.ok(await page.getByTestId("zoom-out").isDisabled());
  assert.equal(await page.getByTestId("zoom-slider").inputValue(), "0");
  for (let i = 0; i < 9; i++) await page.keyboard.press("+");
  const v = (await state(page)).view;
  assert.equal(v.span, 1.5);
  assert.ok(await page.getByTestId("zoom-in").isDisabled());
  assert.equal(await page.getByTestId("zoom-slider").inputValue(), "1000");
  await shot(page, "zoomed-in");
  await page.keyboard.press("0");

  // The ruler moves the red bar to the time under the pointer.
  const box = await page.getByTestId("wave").boundingBox();
  await page.mouse.click(box.x + 104 + (box.width - 104) / 4, box.y + 40);
  const cur = (await state(page)).cursor;
  assert.ok(Math.abs(cur - 10) < 0.05, String(cur));
  const ph = page.getByTestId("playhead");
  await until(page, (t) => document.querySelector('[data-testid="playhead"]').dataset.t === t, cur.toFixed(2));
  assert.equal(await ph.getAttribute("data-playing"), "0");
  await shot(page, "ruler-click");

  // Keys step the red bar by a beat and move it home and to the end.
  await page.keyboard.press("Home");
  assert.equal((await state(page)).cursor, 0);
  await page.keyboard.press("End");
  assert.equal((await state(page)).cursor, (await page.evaluate(() => window.__TAVRIK_STORE__.getState().song.analysis.duration)));

  // A lane's grip resizes it, kept in local storage; a double-click puts it back.
  const lane = () => page.getByTestId("wave").evaluate((el) => el.dataset.lanes.split(",")[0].split(":").map(Number));
  const [pi0, y0, h0] = await lane();
  const wb = await page.getByTestId("wave").boundingBox();
  await page.mouse.move(wb.x + 50, wb.y + y0 + h0 - 1);
  await page.mouse.down();
  await page.mouse.move(wb.x + 50, wb.y + y0 + h0 + 15, { steps: 4 });
  await page.mouse.up();
  await until(page, (h) => Number(document.querySelector('[data-testid="wave"]').dataset.lanes.split(",")[0].split(":")[2]) !== h, h0);
  const [, y1, h1] = await lane(); // the wave gave up the room, so the lanes moved up
  assert.ok(h1 > h0, `${h1} > ${h0}`);
  const stored = await page.evaluate((h) => JSON.parse(localStorage.getItem("tavrik.laneH." + h) ?? "{}"), (await state(page)).doc.hash);
  assert.ok(stored[s0.doc.pads[pi0].id] > 20, JSON.stringify(stored));
  await shot(page, "lane-taller");
  await page.mouse.dblclick(wb.x + 50, wb.y + y1 + h1 - 1);
  await until(page, (h) => Number(document.querySelector('[data-testid="wave"]').dataset.lanes.split(",")[0].split(":")[2]) === h, h0);

  // Set BPM: a decimal comma sets it; 400 and letters clear the override.
  for (const [answer, want] of [["128,5", 128.5], ["400", null], ["128,5", 128.5], ["abc", null], ["128,5", 128.5], ["0x80", null]]) {
    page.once("dialog", (dlg) => dlg.accept(answer));
    await page.getByTestId("bpm-set").click();
    assert.equal(await bpmBecomes(page, want), want, answer);
  }
  // The halving button writes the analysis tempo halved: the one found with no
  // tempo set, as at the opening, never one found under an earlier set tempo
  // (some thousandths apart) that the page still shows while the program
  // finds the tempo again. The click waits for the button to be enabled; a
  // status read just then may disable it again under the pointer, and that
  // click is clicked again, but a halved tempo once set must stay.
  const half = Math.round((foundBpm / 2) * 1000) / 1000;
  await page.evaluate(() => {
    window.__bpmSeen = [];
    window.__TAVRIK_STORE__.subscribe((s) => {
      const bpm = s.song?.doc?.bpm ?? null;
      if (window.__bpmSeen.at(-1) !== bpm) window.__bpmSeen.push(bpm);
    });
  });
  for (const end = Date.now() + WAIT_MS; ; ) {
    await page.getByTestId("bpm-half").click();
    const got = await bpmBecomes(page, half, 5000);
    if (got === half) break;
    const seen = await page.evaluate(() => window.__bpmSeen);
    assert.ok(!seen.includes(half), `the halved tempo was set and then lost: ${JSON.stringify(seen)}`);
    assert.ok(Date.now() < end, `the halved tempo was never set: ${got}`);
  }
  await shot(page, "bpm-set");

  // Sixteen pads in the default window: 10 to 11 px lanes, whose names (marks included) fit in them.
  // The halved tempo's save lands first, so that it does not write the old pads over these.
  await until(page, async ([h, b]) => (await window.tavrikBridge.invoke("get_doc", { hash: h })).doc.bpm === b,
    [(await state(page)).doc.hash, half]);
  const doc = (await state(page)).doc;
  const names = ["Kick", "Snare gấp", "Hi-hat", "Nhấn mạnh", "Phách", "Ô nhịp", "Lệch phách", "Clap", "Hit", "Câu",
    "Drop", "Build-up", "Cut / Im lặng", "Fill", "Đoạn", "Tay"];
  doc.pads = names.map((name, i) => ({ id: `p${i + 1}`, name, color: "#2ad4ff", enabled: true, mode: "trigger",
    flashMs: 60, rule: { source: "beat" }, targets: [] }));
  await call(page, "save_song", { doc });
  await page.reload();
  await until(page, () => document.querySelector('[data-testid="wave"]')?.dataset.lanes?.split(",").length === 16, null);
  const heights = (await waveData(page)).lanes.split(",").map((l) => Number(l.split(":")[2]));
  assert.ok(heights.every((h) => h >= 10 && h <= 12), heights.join(","));
  const wave = await page.getByTestId("wave").boundingBox();
  await shot(page, "sixteen-lanes");
  await shot(page, "sixteen-lane-names", { x: wave.x, y: wave.y + wave.height - 190, width: 220, height: 190 });
});

// The song's tempo once it is `want`, or what it still is when the wait ends.
async function bpmBecomes(page, want, timeout = WAIT_MS) {
  await until(page, (w) => window.__TAVRIK_STORE__.getState().song?.doc?.bpm === w, want, timeout).catch(() => {});
  return (await state(page)).doc.bpm;
}
