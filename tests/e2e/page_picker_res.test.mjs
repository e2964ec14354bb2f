// The target picker with the engine's Resolume side: the composition of a
// fake Resolume (status, tree, search, parameter lists), clip, effect and
// opacity targets with their badges and range, the "!" and reach note of a
// MIDI-key pad while MIDI out is off, and learning through the UDP test input
// (skip, result, timeout).
import assert from "node:assert/strict";
import dgram from "node:dgram";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { freePort, needCommands, openApp, poll, run, shot, startProgram, tempDir, until } from "./harness.mjs";
import { resolumeFolder, startResolume } from "./fake_resolume.mjs";
import { loadSongDirect, oscSink, picker } from "./picker.mjs";
import { state } from "./workspace.mjs";

const note = (n) => Buffer.concat([Buffer.from("@Pads\0"), Buffer.from([0x90, n, 0x64])]);

await run("page picker res test", async () => {
  const res = await startResolume();
  const sink = await oscSink();
  const dir = tempDir();
  const dataDir = path.join(dir, "data");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(
    path.join(dataDir, "settings.json"),
    JSON.stringify({ midiOut: false, resolume: { host: "127.0.0.1", restPort: res.port, oscPort: sink.port, oscFromTc: false } }),
  );
  const udp = await freePort("udp");
  const program = await startProgram({
    dataDir,
    env: { TAVRIK_RESOLUME_DIR: resolumeFolder(dir), TAVRIK_TEST_MIDI_UDP: String(udp), JACK_NO_START_SERVER: "1" },
  });
  const { page } = await openApp(program);
  await needCommands(page, ["get_song", "save_song", "resolume_refresh", "resolume_params", "recognize_osc", "midi_learn", "midi_reach"]);
  await loadSongDirect(page, { seconds: 30 });
  // Every pad of a new song presses its MIDI key only, once saved.
  const doc0 = (await state(page)).doc;
  const mi = doc0.pads.findIndex((p) => p.enabled && p.targets.length && p.targets.every((t) => t.kind === "midi"));
  assert.ok(mi >= 0, "a pad with only its MIDI key");

  // ---- "!" on that pad's tile and the reach note while MIDI out is off.
  await page.evaluate((p) => window.__TAVRIK_STORE__.setState({ pad: p }), mi);
  await page.getByTestId("pad-tile").nth(mi).getByTestId("pad-warn").waitFor();
  await page.getByTestId("target-deaf").first().waitFor();
  assert.equal(await page.getByTestId("target-deaf").first().getAttribute("data-fate"), "off");
  assert.match(await page.getByTestId("target-deaf").first().textContent(), /MIDI ra của Tavrik đang tắt/);
  await page.getByTestId("target-deaf").first().scrollIntoViewIfNeeded();
  await shot(page, "reach-off");

  // ---- The composition: status, tree, search, parameter lists.
  await page.getByTestId("target-add").click();
  await page.getByTestId("res-status").waitFor();
  assert.match(await page.getByTestId("res-status").textContent(), new RegExp(`^127\\.0\\.0\\.1:${res.port} · 2 layers · \\d+ clips · .* ms`));
  const tree = page.getByTestId("res-tree");
  assert.equal(await tree.getByTestId("res-clip").count(), 5, "empty clips are left out");
  assert.equal(await tree.getByTestId("res-opacity").count(), 2);
  assert.equal(await tree.getByTestId("res-col").count(), 2);
  const rows = await tree.locator(".pk-row").allTextContents();
  assert.ok(rows.findIndex((r) => r.includes("Layer 2")) < rows.findIndex((r) => r.includes("Layer 1 · Back")), "top layer first");
  await shot(page, "res-tree");
  await page.getByTestId("picker-search").fill("blur");
  assert.equal(await tree.getByTestId("res-fx").count(), 1);
  assert.equal(await tree.getByTestId("res-clip").count(), 0);
  await page.getByTestId("picker-search").fill("");
  await tree.locator('[data-testid="res-node"][data-node="/composition/layers/1"]').click();
  await tree.getByTestId("res-param").first().waitFor();
  const params = await tree.getByTestId("res-param").allTextContents();
  assert.ok(params.length > 2, params.join("\n"));
  assert.ok(params.some((p) => /0 … 1/.test(p)), params.join("\n"));
  await shot(page, "res-params");

  // ---- A Piano clip: piano badge, Piano tag; Use.
  const piano = tree.getByTestId("res-clip").filter({ hasText: "Clip 1.2" });
  assert.equal(await piano.getByTestId("kind-badge").getAttribute("data-kind"), "piano");
  await piano.click();
  await until(page, () => /clips · 2 · connect|Clip 1\.2/.test(document.querySelector('[data-testid="draft"]')?.textContent ?? ""));
  assert.equal(await piano.getAttribute("data-hl"), "1", "the candidate's row is highlighted");
  await page.getByTestId("picker-use").click();
  let pad = (await state(page)).doc.pads[mi];
  assert.deepEqual(pad.targets.map((t) => [t.kind, t.address, t.piano]), [["res", "/composition/layers/1/clips/2/connect", true]]);
  assert.equal(pad.mode, "flash");

  // ---- An effect and a layer's opacity: their badges, the opacity's range.
  await page.getByTestId("target-add").click();
  await tree.getByTestId("res-fx").filter({ hasText: "Blur" }).first().dblclick();
  await until(page, (p) => window.__TAVRIK_STORE__.getState().song.doc.pads[p].targets.length === 2, mi);
  await page.getByTestId("target-add").click();
  await tree.getByTestId("res-opacity").last().dblclick();
  await until(page, (p) => window.__TAVRIK_STORE__.getState().song.doc.pads[p].targets.length === 3, mi);
  pad = (await state(page)).doc.pads[mi];
  assert.deepEqual(pad.targets.map((t) => t.ptype), ["event", "bool", "range"]);
  const targetRows = page.getByTestId("target-row");
  await targetRows.nth(2).getByTestId("target-range").waitFor();
  assert.equal(await targetRows.nth(2).getByTestId("target-range").textContent(), "0 … 1");
  assert.equal(await targetRows.nth(1).getByTestId("kind-badge").getAttribute("data-kind"), "piano");
  await targetRows.nth(2).scrollIntoViewIfNeeded();
  await shot(page, "res-targets");
  await page.getByTestId("pad-tile").nth(mi).getByTestId("pad-warn").waitFor({ state: "detached" });

  // ---- Learning: a key outside the map is skipped, the mapped one is learned.
  const sender = dgram.createSocket("udp4");
  const send = (n) => new Promise((r) => sender.send(note(n), udp, "127.0.0.1", r));
  await page.getByTestId("target-add").click();
  await page.getByTestId("tab-learn").click();
  await page.getByTestId("learn-start").click();
  await until(page, () => /UDP Test/.test(document.querySelector('[data-testid="learn-wait"]')?.textContent ?? ""));
  await poll(async () => (await page.getByTestId("learn-skip").count()) || void (await send(61)));
  assert.match(await page.getByTestId("learn-skip").textContent(), /chưa có trong map MIDI/);
  await shot(page, "learn-skip");
  await poll(async () => (await page.getByTestId("learn-got").count()) || void (await send(60)));
  await page.getByTestId("learn-got").waitFor();
  assert.match(await page.getByTestId("learn-got").textContent(), /\/composition\/layers\/1\/clips\/1\/connect/);
  await shot(page, "learn-got");
  await page.getByTestId("picker-use").click();
  pad = (await state(page)).doc.pads[mi];
  const learned = pad.targets.at(-1);
  assert.ok(learned.msgs.length >= 1 && learned.learned, JSON.stringify(learned));

  // ---- Waiting without a key ends in the timeout note; closing turns learning off.
  await page.getByTestId("target-add").click();
  await page.getByTestId("tab-learn").click();
  await page.getByTestId("learn-start").click();
  await page.getByTestId("learn-timeout").waitFor({ timeout: 60000 });
  assert.equal(await page.getByTestId("learn-timeout").textContent(), "Hết giờ chờ — bấm Học lại");
  await shot(page, "learn-timeout");
  await page.getByTestId("picker-cancel").click();
  assert.equal(await picker(page), null);
  sender.close();
});
