// The target picker with the fake Tollix: it opens on the cue tab when Tollix
// has cues, lists the active folder's cues first, searches them, and a target
// with its own host shows that Tollix has no output there.
import assert from "node:assert/strict";
import { needCommands, openApp, run, shot, startProgram, startTollix, until } from "./harness.mjs";
import { oscSink, picker } from "./picker.mjs";
import { openSong, state } from "./workspace.mjs";

const CUES = [
  { id: "c1", name: "Zeta strobe", color: "#ff3838", mode: "trigger", address: "/composition/columns/1/connect", folderId: "f2", enabled: true },
  { id: "c2", name: "Beam hold", color: "#54a0ff", mode: "hold", address: "/composition/layers/1/clips/1/connect", folderId: "f1", midiKey: "n:1:61", enabled: true },
  { id: "c3", name: "Alpha fade", color: "#9b59ff", mode: "float", address: "", folderId: "f1", enabled: true },
];
const STATE = {
  fps: 30, project: "E2E", activeFolderId: "f1", playingFolderId: "f1", rec: { armed: false, midi: false },
  folders: [{ id: "f1", name: "Show" }, { id: "f2", name: "Other" }], music: [], cues: CUES,
  outs: [{ id: "o1", name: "Resolume", host: "127.0.0.1", port: 7000 }],
};

await run("page picker tc test", async () => {
  const sink = await oscSink();
  const tc = await startTollix();
  await tc.send(`answer /state application/json ${JSON.stringify(STATE)}`);
  await tc.send("hello 2.4.0");
  const program = await startProgram({ env: { TAVRIK_TC_PORT: String(tc.link) } });
  const { page } = await openApp(program);
  await needCommands(page, ["get_state", "get_presses"]);
  await until(page, () => window.__TAVRIK_STORE__.getState().s?.tc?.cues?.length === 3);
  await openSong(page, { seconds: 30 });
  const pi = (await state(page)).pad;

  await page.getByTestId("target-add").click();
  await page.getByTestId("picker").waitFor();
  assert.match(await page.getByTestId("tab-tc").getAttribute("class"), /lit/);
  const rows = page.getByTestId("tc-cue");
  const names = (await rows.allTextContents()).map((t) => t.match(/(Alpha fade|Beam hold|Zeta strobe)/)[1]);
  assert.deepEqual(names, ["Alpha fade", "Beam hold", "Zeta strobe"]);
  assert.equal(await rows.nth(1).getByTestId("kind-badge").getAttribute("data-kind"), "piano");
  assert.match(await rows.nth(1).textContent(), /n:1:61/);
  assert.match(await rows.nth(0).textContent(), /—/);
  await shot(page, "opening-tc");
  await page.getByTestId("picker-search").fill("zeta");
  assert.equal(await rows.count(), 1);
  await page.getByTestId("picker-search").fill("");

  // A float cue makes a one-target pad float; it never shows an OSC warning.
  await rows.nth(0).dblclick();
  assert.equal(await picker(page), null);
  let pad = (await state(page)).doc.pads[pi];
  assert.deepEqual(pad.targets.map((t) => [t.kind, t.cueId]), [["tc", "c3"]]);
  assert.equal(pad.mode, "float");
  assert.equal(await page.getByTestId("target-row").first().getByTestId("target-osc-warn").count(), 0);

  // An OSC target that names its own port, which no Tollix output has.
  await page.getByTestId("target-add").click();
  await page.getByTestId("tab-osc").click();
  await page.getByTestId("osc-addr").fill("/composition/layers/1/clips/1/connect");
  await page.getByTestId("osc-port").fill(String(sink.port));
  await page.getByTestId("picker-use").click();
  const warn = page.getByTestId("target-row").nth(1).getByTestId("target-tc-out");
  await warn.waitFor();
  assert.match(await warn.textContent(), new RegExp(`127\\.0\\.0\\.1:${sink.port}`));
  await warn.scrollIntoViewIfNeeded();
  await shot(page, "tc-out-warning");
});
