// The page's shell: an unhosted static copy, the missing or wrong token, the
// first start in Vietnamese, the shortcuts panel and the error boundary.
import assert from "node:assert/strict";
import http from "node:http";
import { browser, onCleanup, openApp, run, shot, startProgram, until } from "./harness.mjs";

// Serves the program's page files from another origin, as a plain web server would.
async function staticCopy(base) {
  const server = http.createServer(async (req, res) => {
    const r = await fetch(base + req.url).catch(() => null);
    if (!r || !r.ok) return res.writeHead(404).end();
    res.writeHead(200, { "content-type": r.headers.get("content-type") ?? "application/octet-stream" });
    res.end(Buffer.from(await r.arrayBuffer()));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  onCleanup(() => server.close());
  return `http://127.0.0.1:${server.address().port}/`;
}

const text = (page, id) => page.getByTestId(id).innerText();

await run("page shell test", async () => {
  const program = await startProgram();

  // Unhosted: renders its empty state, no error, no notice.
  const { page: bare } = await browser();
  const errors = [];
  bare.on("pageerror", (e) => errors.push(e.message));
  bare.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await bare.goto(await staticCopy(program.base));
  await bare.waitForSelector('[data-testid="side"]');
  assert.match(await text(bare, "songs"), /Chưa có bài nào/);
  assert.equal(await bare.getByTestId("no-token").count(), 0);
  assert.equal(await bare.evaluate(() => window.tavrikBridge.invoke("get_state")), null);
  await shot(bare, "unhosted");
  assert.deepEqual(errors, []);

  // Served by the program without its token, or with a wrong one: says so.
  for (const url of [program.base + "/", program.base + "/#t=wrong"]) {
    await bare.goto("about:blank");
    await bare.goto(url);
    await bare.getByTestId("no-token").waitFor();
    assert.match(await text(bare, "no-token"), /mã truy cập/);
  }
  await shot(bare, "no-token");

  // First start: Vietnamese.
  const { page } = await openApp(program);
  await until(page, () => window.__TAVRIK_STORE__.getState().info);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  assert.equal(await page.locator(".side h2").innerText(), "BÀI NHẠC");
  await shot(page, "first-start-vi");

  // The shortcuts panel: ? opens, non-Mac caps, Esc closes.
  await page.keyboard.press("Shift+Slash");
  await page.getByTestId("keys-panel").waitFor();
  assert.equal(await page.getByTestId("key-row").count(), 34);
  const caps = await page.locator('[data-testid="key-row"] kbd').allInnerTexts();
  assert.ok(caps.includes("Ctrl+Z") && caps.includes("Ctrl+Shift+Z · Ctrl+Y") && !caps.some((c) => /[⌘⇧⌥]/.test(c)), caps.join("|"));
  await shot(page, "keys-panel");
  await page.keyboard.press("Escape");
  await page.getByTestId("keys-panel").waitFor({ state: "detached" });
  await page.getByTestId("keys-btn").count();

  // On Linux the texts name Ctrl and Shift, never the Mac's glyphs.
  assert.equal(await page.getByTestId("undo").getAttribute("title"), "Hoàn tác (Ctrl+Z)");
  const titles = await page.locator("[title]").evaluateAll((els) => els.map((e) => e.title));
  assert.ok(!titles.some((x) => /[⌘⇧⌥]/.test(x)), titles.filter((x) => /[⌘⇧⌥]/.test(x)).join(" | "));

  // Modal windows hold the keyboard: focus moves in, Tab and Shift+Tab stay inside, the page behind is
  // inert, Esc closes Settings and focus goes back.
  const focusIn = (id) => page.evaluate((id) => !!document.activeElement?.closest(`[data-testid="${id}"]`), id);
  await page.getByTestId("settings-btn").click();
  await page.getByTestId("settings").waitFor();
  assert.ok(await focusIn("settings"), "focus moved into Settings");
  const stops = await page.evaluate(() => document.querySelectorAll('[data-testid="settings"] button:not(:disabled), [data-testid="settings"] input, [data-testid="settings"] select').length);
  for (let i = 0; i < stops + 3; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await focusIn("settings"), `Tab ${i + 1} left Settings`);
  }
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Shift+Tab");
    assert.ok(await focusIn("settings"), `Shift+Tab ${i + 1} left Settings`);
  }
  assert.equal(await page.getByTestId("topbar").evaluate((el) => el.closest("[inert]") !== null), true);
  await shot(page, "settings-focus");
  await page.keyboard.press("Escape");
  await page.getByTestId("settings").waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("topbar").evaluate((el) => el.closest("[inert]") !== null), false);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "settings-btn");
  // The confirm box keeps Tab between its two buttons and starts on its answer.
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ confirm: { title: "songs.removeTitle", text: "songs.removeText", values: { name: "A" }, ok: "songs.remove", danger: true } }));
  await page.getByTestId("confirm").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "confirm-yes");
  const seen = new Set();
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press("Tab");
    seen.add(await page.evaluate(() => document.activeElement?.dataset.testid));
  }
  assert.deepEqual([...seen].sort(), ["confirm-no", "confirm-yes"]);
  await page.keyboard.press("Escape");
  await page.getByTestId("confirm").waitFor({ state: "detached" });

  // Headless, "Open audio file…" says that files are opened from the program's window.
  await page.getByTestId("open-file").click();
  await page.getByTestId("song-msg").waitFor();
  assert.match(await text(page, "song-msg"), /cửa sổ Tavrik/);
  await shot(page, "open-headless");

  // A view that throws shows the error panel in its place, in the page's language, and the
  // rest of the page stays; "Show again" draws the view again.
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ songMsg: { text: "songs.removedPlaced", at: Date.now() }, s: { songs: 5 } }));
  const failed = page.getByTestId("ui-error").first();
  await failed.waitFor();
  assert.match(await failed.innerText(), /^Phần này của trang gặp lỗi nên đã dừng; phần còn lại vẫn chạy, bài và pad không mất\.\n/);
  assert.equal(await page.locator('[data-testid="ui-error"][data-view="page"]').count(), 0);
  assert.equal(await page.getByTestId("status").count(), 1);
  await shot(page, "error-boundary");
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ s: null }));
  for (let n = await page.getByTestId("ui-error-reload").count(); n > 0; n = await page.getByTestId("ui-error-reload").count())
    await page.getByTestId("ui-error-reload").first().click();
  await page.getByTestId("song-msg").waitFor();
  assert.equal(await page.getByTestId("ui-error").count(), 0);

  // The program ends: the page says the connection is lost; the program back at the same address and
  // token, the page reconnects and the note goes.
  const fixed = { TAVRIK_UI_PORT: String(new URL(program.base).port), TAVRIK_UI_TOKEN: program.token };
  await program.stop();
  await page.getByTestId("connection-lost").waitFor();
  assert.match(await text(page, "connection-lost"), /Mất kết nối với Tavrik/);
  await shot(page, "connection-lost");
  await startProgram({ dataDir: program.dataDir, env: fixed });
  await page.getByTestId("connection-lost").waitFor({ state: "detached" });
  await until(page, () => window.__TAVRIK_STORE__.getState().bridgeFault === null);
});
