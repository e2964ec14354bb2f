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
  assert.ok(caps.includes("Ctrl+Z") && caps.includes("Shift+Ctrl+Z · Ctrl+Y"), caps.join("|"));
  await shot(page, "keys-panel");
  await page.keyboard.press("Escape");
  await page.getByTestId("keys-panel").waitFor({ state: "detached" });
  await page.getByTestId("keys-btn").count();

  // A view that throws shows the error panel; "Reload view" draws the page again.
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ songMsg: { text: "songs.removedPlaced", at: Date.now() }, s: { songs: 5 } }));
  await page.getByTestId("ui-error").waitFor();
  assert.match(await text(page, "ui-error"), /Tavrik — UI error/);
  await shot(page, "error-boundary");
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ s: null }));
  await page.getByTestId("ui-error-reload").click();
  await page.getByTestId("song-msg").waitFor();
  assert.equal(await page.getByTestId("ui-error").count(), 0);
});
