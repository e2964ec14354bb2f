// Measures, in Chromium at the window's size, where the pad editor's controls
// sit once a song is open and the editor is scrolled to its end: the first
// tile's "!", the reach note, "+ Target", then the picker's window, its OSC tab,
// address field and Use, and the notes of the target that adds; and the zoom
// slider. The window test clicks and looks at these boxes in the program's own
// window.
// usage: node window_boxes.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR WAV ADDRESS
// Prints one JSON object of boxes {x, y, w, h} in window pixels.
import assert from "node:assert/strict";
import { call, finish, openApp, shot, startProgram, until } from "./harness.mjs";
import { sleep } from "./workspace.mjs";

const [wav, address] = process.argv.slice(6);

// Scrolls the scroll box around a control to its end, as the mouse wheel does in the window.
const toEnd = (page, id) =>
  page.getByTestId(id).first().evaluate((el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p).overflowY;
      if ((s === "auto" || s === "scroll") && p.scrollHeight > p.clientHeight) p.scrollTop = p.scrollHeight;
    }
  });
const box = async (page, id, nth = 0) => {
  const b = await page.getByTestId(id).nth(nth).boundingBox();
  assert.ok(b, `${id} is not shown`);
  return Object.fromEntries(Object.entries(b).map(([k, v]) => [k === "width" ? "w" : k === "height" ? "h" : k, Math.round(v)]));
};

try {
  const program = await startProgram();
  const { page } = await openApp(program);
  const hash = (await call(page, "open_files", { paths: [wav] })).ok[0].hash;
  for (let i = 0; i < 1800 && !(await call(page, "get_song", { hash })).ok?.analysis; i++) await sleep(50);
  await until(page, (h) => window.__TAVRIK_STORE__.getState().song?.hash === h || window.__TAVRIK_STORE__.getState().hash === h, hash);
  await page.getByTestId("target-deaf").first().waitFor();
  await page.getByTestId("pad-warn").first().waitFor();
  await sleep(500);
  await toEnd(page, "target-add");
  const out = {
    warn: await box(page, "pad-warn"),
    deaf: await box(page, "target-deaf"),
    add: await box(page, "target-add"),
    zoom: await box(page, "zoom-slider"),
  };
  await shot(page, "editor");
  await page.getByTestId("target-add").click();
  out.picker = await box(page, "picker");
  out.tabOsc = await box(page, "tab-osc");
  await page.getByTestId("tab-osc").click();
  out.oscAddr = await box(page, "osc-addr");
  out.use = await box(page, "picker-use");
  await page.getByTestId("osc-addr").fill(address);
  await page.getByTestId("osc-id").and(page.locator("[data-ok]")).waitFor();
  out.draft = await box(page, "draft");
  await shot(page, "picker-osc");
  await page.getByTestId("picker-use").click();
  await page.getByTestId("target-range").first().waitFor();
  await sleep(300);
  await toEnd(page, "target-add");
  out.notes = await box(page, "target-notes");
  await shot(page, "target-added");
  console.log(JSON.stringify(out));
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
