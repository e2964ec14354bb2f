// Loads the page from the running program in Debian's Chromium and drives the
// bridge: an event arrives, commands answer, dialogs are cancelled headless,
// quit_app ends the program.
// usage: node bridge.test.mjs TAVRIK_BIN UI_DIR
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const [bin, uiDir] = process.argv.slice(2);
const { chromium } = createRequire(path.resolve(uiDir, "package.json"))("playwright-core");

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const tmp = mkdtempSync(path.join(os.tmpdir(), "tavrik-e2e-"));
const port = await freePort();
const child = spawn(bin, [], {
  env: {
    ...process.env,
    TAVRIK_HEADLESS: "1",
    TAVRIK_DATA_DIR: path.join(tmp, "data"),
    TAVRIK_UI_PORT: String(port),
    TAVRIK_UI_TOKEN: "e2e-" + Math.random().toString(16).slice(2),
    TAVRIK_LOCK_PORT: String(await freePort()),
  },
  stdio: ["ignore", "inherit", "pipe"],
});
const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
const url = await new Promise((resolve, reject) => {
  let err = "";
  const timer = setTimeout(() => reject(new Error("no page address: " + err)), 15000);
  child.stderr.on("data", (d) => {
    err += d;
    const m = err.match(/\[Tavrik\] ui (http:\/\/127\.0\.0\.1:\d+\/#t=\S+)\n/);
    if (m) {
      clearTimeout(timer);
      resolve(m[1]);
    }
  });
});

const context = await chromium.launchPersistentContext(path.join(tmp, "profile"), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(url);
  // The "ready" event reaches the page's listener.
  await page.waitForSelector('#status[data-ready="1"]', { timeout: 15000 });

  const r = await page.evaluate(async () => {
    const b = window.tavrikBridge;
    const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
    return {
      state: await settle(b.invoke("get_state")),
      info: await settle(b.invoke("app_info")),
      unknown: await settle(b.invoke("no_such_command")),
      badArgs: await settle(b.invoke("get_log", { since: -1 })),
      open: await settle(b.open({ multiple: true })),
      confirm: await settle(window.confirm("sure?")),
    };
  });
  assert.equal(r.state.ok.settings.version, 2);
  assert.deepEqual(Object.keys(r.state.ok), ["clock", "fired", "firing", "link", "midi", "resolume", "schedule", "settings", "songs", "tc"]);
  assert.equal(r.info.ok.version, "1.6.1");
  assert.equal(r.info.ok.dataDir, path.join(tmp, "data"));
  assert.deepEqual(r.unknown, { err: "Command no_such_command not found" });
  assert.match(r.badArgs.err, /^invalid args `since` for command `get_log`: /);
  assert.deepEqual(r.open, { ok: null });
  assert.deepEqual(r.confirm, { ok: false });

  assert.deepEqual(await page.evaluate(() => window.tavrikBridge.invoke("quit_app")), null);
  assert.equal(await exited, 0);
  console.log("bridge test passed");
} finally {
  await context.close();
  child.kill("SIGKILL");
  rmSync(tmp, { recursive: true, force: true });
}
