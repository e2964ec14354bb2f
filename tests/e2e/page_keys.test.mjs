// The window's key handler in the page: the song list's keys, Esc's order,
// the confirm question's keys, the shortcuts panel and the native menu runner
// that does not repeat an action a key just ran.
import assert from "node:assert/strict";
import { openApp, run, startProgram, until } from "./harness.mjs";

const songs = ["a", "b", "c"].map((h, i) => ({
  hash: h.repeat(16), name: "Bài " + h, duration: 60, local: true, bpm: 120, status: { state: "ready", progress: 1, error: "" },
  placed: i === 2 ? [{ clip: "c", folder: "f", start: 0, dur: 10, offset: 0, here: false }] : [], pads: [],
}));
const get = (page, pick) => page.evaluate(`(${pick})(window.__TAVRIK_STORE__.getState())`);

await run("page keys test", async () => {
  const program = await startProgram();
  const { page } = await openApp(program);
  await until(page, () => window.__TAVRIK_STORE__.getState().info && window.__TAVRIK_STORE__.getState().s);
  // The engine sends a fresh state after each setting the page writes (the last song, for one); the
  // list stays the given one so the keys are tested on a known order.
  await page.evaluate((list) => {
    const store = window.__TAVRIK_STORE__;
    store.setState({
      s: { settings: { lang: "vi", when: "rec" }, link: { linked: false }, tc: { songs: [], cues: [] }, resolume: {}, midi: {},
        schedule: { events: 0 }, fired: 0, songs: list },
      hash: null,
    });
    store.subscribe((st) => { if (st.s && st.s.songs !== list) store.setState({ s: { ...st.s, songs: list } }); });
  }, songs);

  // The list's arrows act once the list was pressed; the order puts the placed song first.
  await page.keyboard.press("ArrowDown");
  assert.equal(await get(page, (s) => s.hash), null);
  await page.getByTestId("side").click({ position: { x: 100, y: 600 } });
  assert.equal(await get(page, (s) => s.area), "songs");
  const order = [];
  for (const k of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp"]) {
    await page.keyboard.press(k);
    order.push(await get(page, (s) => s.hash[0]));
  }
  assert.deepEqual(order, ["c", "a", "b", "b", "a"]);

  // Delete asks; Esc answers no; Enter answers yes.
  await page.keyboard.press("Delete");
  await page.getByTestId("confirm").waitFor();
  await page.keyboard.press("?");
  assert.equal(await get(page, (s) => s.keysOpen), false);
  await page.keyboard.press("Escape");
  await page.getByTestId("confirm").waitFor({ state: "detached" });
  await page.keyboard.press("Backspace");
  await page.getByTestId("confirm").waitFor();
  await page.keyboard.press("Enter");
  await page.getByTestId("confirm").waitFor({ state: "detached" });
  // The placed song is refused at once with the note.
  await page.keyboard.press("Home");
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ hash: "cccccccccccccccc" }));
  await page.keyboard.press("Delete");
  await page.getByTestId("song-msg").waitFor();
  assert.equal(await page.getByTestId("confirm").count(), 0);

  // Esc: the panel first, then the selection; keys do nothing more while the panel is open.
  await page.evaluate(() => window.__TAVRIK_STORE__.setState({ sel: [{ pi: 0, t: 1 }], area: "song" }));
  await page.keyboard.press("F1");
  await page.getByTestId("keys-panel").waitFor();
  await page.keyboard.press("Control+KeyZ");
  await page.keyboard.press("Escape");
  assert.deepEqual(await get(page, (s) => [s.keysOpen, s.sel.length]), [false, 1]);
  await page.keyboard.press("Escape");
  assert.equal(await get(page, (s) => s.sel.length), 0);

  // While a text field has the focus, the shortcuts stay off, but Ctrl+= still works.
  await page.evaluate(() => {
    const i = document.createElement("input");
    i.id = "probe";
    document.body.append(i);
    i.focus();
  });
  await page.keyboard.press("?");
  assert.equal(await page.inputValue("#probe"), "?");
  assert.equal(await get(page, (s) => s.keysOpen), false);
  // The page's wall clock stands still from here, so that "just" below does not
  // depend on how long a busy machine takes between the key and the menu.
  const heldMs = await page.evaluate(() => {
    const at = Date.now();
    window.__realDateNow = Date.now;
    Date.now = () => at;
    return at;
  });
  await page.keyboard.press("Control+Equal");
  await until(page, () => window.__TAVRIK_UI__.get().user === 1.1);

  // The menu runner skips an action the keyboard has just run, runs others ...
  const ran = await page.evaluate(() => [window.__TAVRIK_MENU__.run("tavrik-uiIn"), window.__TAVRIK_MENU__.run("tavrik-uiOut"),
    window.__TAVRIK_MENU__.run("tavrik-nothing"), window.__TAVRIK_MENU__.isMac]);
  assert.deepEqual(ran, [false, true, false, false]);
  await until(page, () => window.__TAVRIK_UI__.get().user === 1);
  // ... and runs it again half a second on.
  const again = await page.evaluate((at) => {
    Date.now = () => at + 499;
    const early = window.__TAVRIK_MENU__.run("tavrik-uiOut");
    Date.now = () => at + 500;
    const late = window.__TAVRIK_MENU__.run("tavrik-uiOut");
    Date.now = window.__realDateNow;
    return [early, late];
  }, heldMs);
  assert.deepEqual(again, [false, true]);
  await until(page, () => window.__TAVRIK_UI__.get().user < 1);
  const model = await page.evaluate(() => window.__TAVRIK_MENU__.model().map((m) => m.title));
  assert.deepEqual(model, ["Tavrik", "Tệp", "Sửa", "Xem", "Cửa sổ", "Trợ giúp"]);
});
