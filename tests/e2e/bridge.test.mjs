// Loads the page from the running program in Debian's Chromium and drives the
// bridge: commands answer, dialogs are cancelled headless, quit_app ends the
// program.
// usage: node bridge.test.mjs TAVRIK_BIN UI_DIR
import assert from "node:assert/strict";
import { call, openApp, run, startProgram } from "./harness.mjs";

await run("bridge test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  const info = await call(page, "app_info");
  assert.equal(info.ok.version, "1.6.1");
  assert.equal(info.ok.dataDir, program.dataDir);
  assert.deepEqual(await call(page, "no_such_command"), { err: "Command no_such_command not found" });
  assert.match((await call(page, "get_log", { since: -1 })).err, /^invalid args `since` for command `get_log`: /);
  assert.deepEqual(await call(page, "dialog:open", { multiple: true }), { ok: null });
  assert.deepEqual(await call(page, "dialog:confirm", { message: "sure?" }), { ok: false });
  // Headless there is no window: no size, no zoom.
  assert.deepEqual(await call(page, "window:size"), { ok: null });
  assert.deepEqual(await call(page, "quit_app"), { ok: null });
  assert.equal(await program.exited, 0);
});
