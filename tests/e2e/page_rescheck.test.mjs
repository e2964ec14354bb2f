// The settings window's Resolume A–Z check against the fake Resolume: the
// question box, the progress lines while the check child runs, the end state
// with its report, a stop, and a start that the engine refuses.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { WAIT_MS, call, needCommands, openApp, poll, run, shot, startProgram, startResolume, tempDir, until } from "./harness.mjs";

const vi = {
  warn: "Bấm thử MỌI địa chỉ của composition đang mở trong Resolume — Trigger, Piano, Float, đúng như pad Tavrik bấm — rồi đọc lại xem Resolume có nhận đúng không, không có gì bị treo / đứng; xong trả về như cũ. Hãy mở một composition THỬ (clip, hiệu ứng sẽ được bấm). Báo cáo lưu ra Desktop.",
  go: "Kiểm mỗi loại 1 cái (nhanh)",
  all: "Kiểm TẤT CẢ (lâu)",
  check: "Kiểm tra Resolume A–Z…",
  stop: "■ Dừng kiểm",
  open: "Mở báo cáo",
  stopped: "Đã dừng.",
};

const line = (page) => page.getByTestId("res-check-status");
// Waits until the status line's first row matches `re`; the check child is
// slow to start and to answer on a machine whose every core is busy.
const lineUntil = (page, re, timeout = 60000) => until(page, (src) =>
  new RegExp(src).test(document.querySelector('[data-testid="res-check-status"] div')?.textContent ?? ""), re.source, timeout);

// A home of its own with a Desktop, and an opener that writes down what it was asked to open.
function home() {
  const dir = tempDir("tavrik-home-");
  mkdirSync(path.join(dir, "Desktop"));
  mkdirSync(path.join(dir, "tmp"));
  const bin = path.join(dir, "bin");
  mkdirSync(bin);
  const opened = path.join(dir, "opened.txt");
  // The record appears whole: written under another name, then renamed.
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" > '${opened}.part' && mv '${opened}.part' '${opened}'\n`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  const env = { HOME: dir, TMPDIR: path.join(dir, "tmp"), XDG_DESKTOP_DIR: path.join(dir, "Desktop"), PATH: `${bin}:${process.env.PATH}` };
  return { dir, env, opened, desktop: path.join(dir, "Desktop") };
}

async function useResolume(page, res) {
  await call(page, "set_settings", { patch: { resolume: { host: "127.0.0.1", restPort: res.rest, oscPort: res.osc, oscFromTc: false } } });
  await until(page, (p) => window.__TAVRIK_STORE__.getState().s?.settings?.resolume?.restPort === p, res.rest);
}

async function openSettings(page) {
  await page.getByTestId("settings-btn").click();
  await page.getByTestId("res-here").waitFor();
}

await run("page resolume check test", async () => {
  const h = home();
  const program = await startProgram({ env: h.env });
  const { page } = await openApp(program);
  await needCommands(page, ["res_check_status"]);
  assert.deepEqual((await call(page, "res_check_status")).ok, { running: false });
  await useResolume(page, await startResolume());

  // Never started: no status line; the question box opens and cancels.
  await openSettings(page);
  assert.equal(await line(page).count(), 0);
  await page.getByTestId("res-check").click();
  const ask = page.getByTestId("res-check-ask");
  assert.equal(await ask.locator("p").textContent(), vi.warn);
  assert.deepEqual(await ask.locator("button").allTextContents(), [vi.go, vi.all, "Huỷ"]);
  await shot(page, "ask");
  await page.getByTestId("res-check-cancel").click();
  await ask.waitFor({ state: "detached" });

  // The quick check: running with its seconds, then the summary in green and the report.
  await page.getByTestId("res-check").click();
  await page.getByTestId("res-check-go").click();
  await ask.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("res-check-stop").textContent(), vi.stop);
  assert.match(await line(page).textContent(), /^Đang kiểm… /);
  await lineUntil(page, /^Đang kiểm…( .*)? \([1-9]\d* s\)$/);
  await shot(page, "running");
  await lineUntil(page, /^KẾT QUẢ \(/, 120000);
  const summary = await line(page).getAttribute("class");
  if (!/\bok\b/.test(summary)) {
    const written = readdirSync(h.desktop).map((f) => readFileSync(path.join(h.desktop, f), "utf8"));
    assert.fail(`the check did not pass (${summary}):\n${written.join("\n")}`);
  }
  assert.equal(await page.getByTestId("res-check").textContent(), vi.check);
  assert.equal(await page.getByTestId("res-check-stop").count(), 0);
  const reports = readdirSync(h.desktop);
  assert.equal(reports.length, 1, reports.join());
  assert.match(reports[0], /^Tavrik-KIEM-TRA-RESOLUME-\d{8}-\d{6}\.txt$/);
  const report = path.join(h.desktop, reports[0]);
  assert.match(readFileSync(report, "utf8"), /KẾT QUẢ \(/);
  await shot(page, "passed");
  await page.getByTestId("res-check-open").click();
  // A machine whose every core is busy has taken seconds to start the opener.
  assert.ok(await poll(() => existsSync(h.opened), WAIT_MS), "the opener was never started");
  assert.equal(readFileSync(h.opened, "utf8"), report + "\n");

  // Shown again: the last summary and its report button come back.
  await page.getByTestId("settings-close").click();
  await openSettings(page);
  await lineUntil(page, /^KẾT QUẢ \(/);
  assert.equal(await page.getByTestId("res-check-open").count(), 1);

  // Every control: progress lines from the child, then a stop.
  await page.getByTestId("res-check").click();
  await page.getByTestId("res-check-all").click();
  await lineUntil(page, /^Đang kiểm… \d+\/\d+ \(\d+ s\)$/, 120000);
  await shot(page, "progress");
  await page.getByTestId("res-check-stop").click();
  await lineUntil(page, /^Đã dừng\.$/);
  assert.equal(await page.getByTestId("res-check").textContent(), vi.check);
  assert.equal(await page.getByTestId("res-check-open").count(), 0);
  const ended = await until(page, () =>
    window.tavrikBridge.invoke("res_check_status").then((s) => (s.running ? false : s)), undefined, 60000);
  assert.equal(ended.rc, 1);
  // Nothing polls any more: the stop stays shown.
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(await line(page).locator("div").first().textContent(), vi.stopped);
  await shot(page, "stopped");

  // A start while a check runs is refused with the engine's own text.
  assert.equal((await call(page, "res_check_start", { all: true })).ok.ok, true);
  await page.getByTestId("res-check").click();
  await page.getByTestId("res-check-go").click();
  await lineUntil(page, /^running$/);
  assert.equal(await page.getByTestId("res-check").count(), 1);
  await shot(page, "refused");
  await call(page, "res_check_stop");
  await until(page, () => window.tavrikBridge.invoke("res_check_status").then((s) => !s.running), undefined, 60000);

  // A control that stays pressed after its release: the summary and the failed items in red.
  const stuck = await startResolume(["--layers", "1", "--clips", "2", "--columns", "1", "--groups", "0", "--ignores-release"]);
  await useResolume(page, stuck);
  await page.getByTestId("res-check").click();
  await page.getByTestId("res-check-go").click();
  await lineUntil(page, /^KẾT QUẢ \(.* ✘ [1-9]\d* LỖI/, 120000);
  assert.match(await line(page).getAttribute("class"), /\berr\b/);
  const failed = await line(page).locator("div.err").allTextContents();
  assert.ok(failed.length >= 1 && failed.length <= 8, failed.join("\n"));
  assert.ok(failed.every((l) => l.startsWith("✘ /composition/")), failed.join("\n"));
  assert.ok(failed.some((l) => l.startsWith("✘ /composition/layers/1/bypassed ")), failed.join("\n"));
  assert.equal(await page.getByTestId("res-check-open").count(), 1);
  await shot(page, "failed");
});
