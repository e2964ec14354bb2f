// The target picker against the headless program: the opening tab without
// Tollix, an OSC target typed by hand and tested at a
// loopback OSC sink, the mode a second target sets, the picker opened for
// chosen presses (right-click, cancel, the press panel's OSC row) and Esc.
import assert from "node:assert/strict";
import { needCommands, openApp, poll, run, shot, startProgram, until } from "./harness.mjs";
import { loadSongDirect, oscSink, picker } from "./picker.mjs";
import { lanePoint, state } from "./workspace.mjs";


await run("page picker test", async () => {
  const sink = await oscSink();
  const program = await startProgram();
  const { page } = await openApp(program);
  await needCommands(page, ["get_song", "save_song", "test_target"]);
  await loadSongDirect(page, { seconds: 40 });
  const s0 = await state(page);
  const pi = Math.max(0, s0.doc.pads.findIndex((p) => p.enabled && (s0.presses[s0.doc.pads.indexOf(p)]?.length ?? 0) > 8));
  await page.evaluate((p) => window.__TAVRIK_STORE__.setState({ pad: p }), pi);
  const before = s0.doc.pads[pi];

  // ---- Without Tollix the picker opens on Resolume; the cue tab says why it is empty.
  await page.getByTestId("target-add").click();
  await page.getByTestId("picker").waitFor();
  assert.match(await page.getByTestId("tab-res").getAttribute("class"), /lit/);
  const title = await page.getByTestId("picker-title").textContent();
  assert.ok(title.startsWith("Chọn thứ để bấm — "), title);
  await page.getByTestId("res-none").waitFor();
  assert.equal(await page.getByTestId("picker-use").isDisabled(), true);
  await shot(page, "opening-res");
  await page.getByTestId("tab-tc").click();
  assert.equal(await page.getByTestId("tc-none").textContent(), "Chưa liên kết Tollix — hoặc show chưa có cue nào.");
  await page.getByTestId("tab-midi").click();
  assert.equal(await page.getByTestId("picker-use").isDisabled(), false, "MIDI key only needs no candidate");
  await page.keyboard.press("Escape");
  assert.equal(await picker(page), null, "Esc closes the picker");

  // ---- A large composition: the tree draws only the rows in view, and scrolling reaches the last.
  const big = {
    layers: Array.from({ length: 12 }, (_, l) => ({
      index: l + 1,
      name: `Layer ${l + 1}`,
      clips: Array.from({ length: 40 }, (_, c) => ({ index: c + 1, name: `Clip ${l + 1}.${c + 1}` })),
    })),
  };
  await page.evaluate((c) => window.__TAVRIK_STORE__.setState({ comp: c }), big);
  await page.getByTestId("target-add").click();
  const tree = page.getByTestId("res-tree");
  await tree.getByTestId("res-clip").first().waitFor();
  const total = Number(await tree.getAttribute("data-rows"));
  assert.equal(total, 1 + 12 * 42, "the composition row, and each layer with its opacity and clips");
  const drawn = await tree.locator(".pk-row").count();
  assert.ok(drawn < 100, `${drawn} rows drawn of ${total}`);
  await tree.evaluate((el) => (el.scrollTop = el.scrollHeight));
  const last = tree.getByTestId("res-clip").filter({ hasText: "Clip 1.40" });
  await last.waitFor();
  await last.click();
  await until(page, () => /layers\/1\/clips\/40\/connect/.test(document.querySelector('[data-testid="draft"]')?.textContent ?? ""));
  assert.equal(await last.getAttribute("data-hl"), "1");
  await shot(page, "res-scrolled");
  await page.getByTestId("picker-search").fill("clip 12.3");
  await tree.getByTestId("res-clip").filter({ hasText: "Clip 12.3" }).first().waitFor();
  const names = await tree.locator('[data-testid="res-clip"] .pk-addr').allTextContents();
  assert.deepEqual(names, [3, ...Array.from({ length: 10 }, (_, i) => 30 + i)].map((c) => `/composition/layers/12/clips/${c}/connect`),
    "a shorter list shows from its top");
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ comp: null }));
  // ---- OSC by hand: the recognition line, Use, and a test press at the sink.
  await page.getByTestId("target-add").click();
  await page.getByTestId("tab-osc").click();
  const addr = page.getByTestId("osc-addr");
  assert.equal(await addr.inputValue(), "/composition/");
  assert.equal(await page.getByTestId("osc-id").count(), 0);
  await addr.fill("/composition/layers/1/clips/2/connect");
  await until(page, () => document.querySelector('[data-testid="osc-id"]')?.dataset.ok === "1");
  assert.match(await page.getByTestId("draft").textContent(), /1 → 0/);
  await page.getByTestId("osc-host").fill("127.0.0.1");
  await page.getByTestId("osc-port").fill(String(sink.port));
  await shot(page, "osc-by-hand");
  await page.getByTestId("picker-use").click();
  assert.equal(await picker(page), null);
  let pad = (await state(page)).doc.pads[pi];
  const osc = pad.targets.find((t) => t.address === "/composition/layers/1/clips/2/connect");
  assert.ok(osc, JSON.stringify(pad.targets));
  assert.deepEqual([osc.kind, osc.host, osc.port, osc.args, osc.upArgs], ["osc", "127.0.0.1", sink.port, [{ type: "int", value: 1 }], [{ type: "int", value: 0 }]]);
  assert.equal(pad.targets.filter((t) => t.kind === "midi").length, 0, "the MIDI-key target is replaced");
  // The engine gives the new target its MIDI key on save.
  await until(page, (p) => window.__TAVRIK_STORE__.getState().song.doc.pads[p].targets.every((t) => t.key), pi);
  const row = page.getByTestId("target-row").first();
  await row.getByTestId("target-test").click();
  await poll(() => sink.got.some((m) => m.address === "/composition/layers/1/clips/2/connect" && m.args[0] === 1));
  assert.ok(sink.got.some((m) => m.address === "/composition/layers/1/clips/2/connect" && m.args[0] === 1), JSON.stringify(sink.got));

  // ---- A second target that wants Piano switches the pad to Piano with its note.
  const nameBefore = pad.name;
  await page.getByTestId("target-add").click();
  await page.getByTestId("tab-osc").click();
  await page.getByTestId("osc-addr").fill("/composition/layers/1/video/effects/blur/bypassed");
  // The effect is switched on by bypassed 0 while held.
  await until(page, () => /0 → 1/.test(document.querySelector('[data-testid="draft"]')?.textContent ?? ""));
  await page.getByTestId("picker-use").click();
  pad = (await state(page)).doc.pads[pi];
  assert.equal(pad.targets.length, 2);
  if (pad.targets.filter((t) => t.kind !== "midi").length === 2 && (before.mode || "trigger") === "trigger") {
    assert.equal(pad.mode, "flash");
    assert.equal(pad.flashMs > 0, true);
    await page.getByTestId("mode-auto").waitFor();
    assert.match(await page.getByTestId("mode-flash").getAttribute("class"), /lit/);
  }
  assert.equal(pad.name, nameBefore);
  const notes = page.getByTestId("target-row").nth(1).getByTestId("kind-badge");
  assert.equal(await notes.getAttribute("data-kind"), "piano");
  await page.getByTestId("target-row").nth(1).scrollIntoViewIfNeeded();
  await shot(page, "piano-mode-auto");

  // ---- ✎ on the OSC target opens it on the osc tab; the same address keeps its id and key.
  const kept = (await state(page)).doc.pads[pi].targets[0];
  await page.getByTestId("target-row").first().getByTestId("target-edit").click();
  assert.match(await page.getByTestId("tab-osc").getAttribute("class"), /lit/);
  assert.equal(await page.getByTestId("osc-addr").inputValue(), kept.address);
  await page.getByTestId("picker-use").click();
  const again = (await state(page)).doc.pads[pi].targets[0];
  assert.deepEqual([again.id, again.key], [kept.id, kept.key]);

  // ---- Right-click on a press: the picker for one chosen press; Cancel drops the empty swap.
  const presses = (await state(page)).presses[pi];
  assert.ok(presses.length > 6, `presses ${presses.length}`);
  const p1 = presses.find((p) => p.t > 2) ?? presses[0];
  await page.evaluate((t) => window.__TAVRIK_STORE__.setState({ view: { start: Math.max(0, t - 4), span: 12, follow: false } }), p1.t);
  // The wave has drawn the new view.
  await until(page, (start) => {
    const [, , , drawnStart, drawnSpan] = document.querySelector('[data-testid="wave"]').dataset.pads.split(",").map(Number);
    return drawnStart === start && drawnSpan === 12;
  }, Math.max(0, p1.t - 4));
  const at = await lanePoint(page, pi, p1.t);
  await page.mouse.click(at.x, at.y, { button: "right" });
  await page.getByTestId("picker").waitFor();
  assert.equal(await page.getByTestId("picker-for").textContent(), " · cho 1 cú bấm đã chọn");
  assert.equal((await state(page)).doc.pads[pi].swaps.filter((w) => w.at?.length).length, 1);
  await shot(page, "right-click");
  await page.getByTestId("picker-cancel").click();
  assert.equal(await picker(page), null);
  assert.equal((await state(page)).doc.pads[pi].swaps.filter((w) => w.at?.length).length, 0, "the empty swap is dropped");

  // ---- Four presses get their own target; three of them then take an OSC address from the press panel.
  const four = presses.slice(1, 5).map((p) => ({ pi, t: p.t }));
  await page.evaluate((sel) => window.__TAVRIK_STORE__.setState({ sel }), four);
  await page.getByTestId("sel-assign").click();
  assert.equal(await page.getByTestId("picker-for").textContent(), " · cho 4 cú bấm đã chọn");
  await page.getByTestId("tab-osc").click();
  await page.getByTestId("osc-addr").fill("/composition/columns/3/connect");
  await until(page, () => /1 → 0/.test(document.querySelector('[data-testid="draft"]')?.textContent ?? ""));
  await page.getByTestId("picker-use").click();
  assert.equal(await picker(page), null);
  let swaps = (await state(page)).doc.pads[pi].swaps.filter((w) => w.at?.length);
  assert.deepEqual(swaps.map((w) => [w.at.length, w.targets.map((t) => t.kind)]), [[4, ["osc"]]]);
  assert.deepEqual((await state(page)).sel, [], "applying clears the selection");

  await page.evaluate((sel) => window.__TAVRIK_STORE__.setState({ sel }), four.slice(0, 3));
  await page.getByTestId("press-panel").waitFor();
  await page.getByTestId("press-osc").fill("/composition/layers/2/clips/1/connect");
  await until(page, () => !document.querySelector('[data-testid="press-osc-set"]')?.disabled);
  assert.match(await page.getByTestId("press-osc-id").textContent(), /1 → 0/);
  assert.equal(await page.getByTestId("press-osc-set").textContent(), "Gắn cho 3 điểm bấm");
  await shot(page, "press-osc-row");
  await page.getByTestId("press-osc").press("Enter");
  swaps = (await state(page)).doc.pads[pi].swaps.filter((w) => w.at?.length);
  assert.deepEqual(
    swaps.map((w) => [w.at.length, w.targets.map((t) => `${t.kind}:${t.address ?? t.cueId}`)]).sort(),
    [[1, ["osc:/composition/columns/3/connect"]], [3, ["osc:/composition/layers/2/clips/1/connect"]]].sort(),
    JSON.stringify(swaps),
  );

  // ---- Esc closes the picker first and keeps the selection; a second Esc clears it.
  await page.evaluate((sel) => window.__TAVRIK_STORE__.setState({ sel }), four.slice(0, 2));
  await page.getByTestId("press-change").click();
  await page.getByTestId("picker").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await picker(page), null);
  assert.equal((await state(page)).sel.length, 2);
  await page.keyboard.press("Escape");
  assert.equal((await state(page)).sel.length, 0);
});
