// Following the Tollix playhead: a song that also lies on the fake Tollix's
// timeline shows the blue playhead, and the view follows it until the follow
// button is switched off.
import assert from "node:assert/strict";
import path from "node:path";
import { call, openApp, run, shot, startProgram, startTollix, tempDir, until, writeWav } from "./harness.mjs";
import { sleep, state } from "./workspace.mjs";

const STATE = {
  fps: 30, project: "E2E", playingFolderId: "f1", rec: { armed: true, midi: true },
  folders: [{ id: "f1", name: "Show" }],
  music: [{ id: "m1", folderId: "f1", name: "Placed", audio: "a1", mime: "audio/wav",
    startFrame: 0, durationFrames: 1200, audioOffset: 0, audioDuration: 40 }],
};

await run("page follow test", async () => {
  const tc = await startTollix();
  const wav = writeWav(path.join(tempDir(), "a1.wav"), 40);
  await tc.send(`answer-file /audio/a1 audio/wav ${wav}`);
  await tc.send(`answer /state application/json ${JSON.stringify(STATE)}`);
  await tc.send("hello 2.4.0");
  const program = await startProgram({ env: { TAVRIK_TC_PORT: String(tc.link) } });
  const { page } = await openApp(program);
  // The same audio opened here too: the song is local and lies on the Tollix timeline.
  await call(page, "open_files", { paths: [wav] });
  await until(page, () => window.__TAVRIK_STORE__.getState().song?.analysis, null, 90000);
  await page.getByTestId("wave").waitFor();
  for (let i = 0; i < 5; i++) await page.keyboard.press("+");
  const span = (await state(page)).view.span;
  assert.ok(span < 5, String(span));
  assert.equal((await state(page)).view.follow, true);

  // Tollix plays from 10 s: the blue playhead shows and the view follows it.
  await tc.send("stream 300 30 100 f1");
  await until(page, () => window.__TAVRIK_STORE__.getState().clock.running);
  await until(page, () => window.__TAVRIK_STORE__.getState().view.start > 9);
  const blue = page.getByTestId("tc-playhead");
  await until(page, () => document.querySelector('[data-testid="tc-playhead"]').style.visibility === "visible");
  assert.equal(await blue.getAttribute("title"), "Tollix");
  await sleep(1500);
  // The view keeps the playhead in it (a starved page may show it a frame late).
  const inView = await until(page, () => {
    const s = window.__TAVRIK_STORE__.getState();
    const tcT = s.clock.pos / s.clock.fps + (performance.now() - s.clock.recv) / 1000;
    const v = s.view;
    return tcT >= v.start && tcT <= v.start + v.span ? { tcT, start: v.start } : null;
  });
  assert.ok(inView.tcT > 10, JSON.stringify(inView));
  await shot(page, "following-tollix");

  // Follow off: the view stays while Tollix plays on.
  await page.getByTestId("follow").click();
  const v2 = (await state(page)).view;
  assert.equal(v2.follow, false);
  await sleep(2 * v2.span * 1000);
  assert.equal((await state(page)).view.start, v2.start);
  await tc.send("stop");
  await shot(page, "follow-off");
});
