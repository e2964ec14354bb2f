// The target picker's frame harness: page II's timeline case playing its
// preview with follow on, the picker open over it on the Resolume tab with a
// composition of 20 layers × 50 clips, and a search typed key by key. Prints the frame
// figures while typing and each keystroke's time: its input handler until the
// tree's rows are replaced, plus the main thread's drawing of the frame that
// shows them; and how long after that frame the next one starts (late when the
// compositor needed more than a frame for it).
// usage: scripts/node bench/page/picker_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR
import { finish, shot } from "../../tests/e2e/harness.mjs";
import { openTimelineCase, startPreview } from "./timeline_case.mjs";
import { stats as frameStats } from "./frames.mjs";

const LAYERS = 20;
const CLIPS = 50;
const TYPED = ["c", "cl", "cli", "clip", "clip 1", "clip 12", "clip 1", "clip 2", "clip", "cli", "cl", "c", "",
  "l", "la", "lay", "laye", "layer", "layer 7", "layer", "", "b", "bl", "blu", "blur", ""];

// Work is over budget above 16 ms; a frame interval only above one frame
// and a half, since it holds the wait for the display's 16.7 ms tick.
const WORK_BUDGET_MS = 16;
const LATE_INTERVAL_MS = 25;
const stats = (values, overMs = WORK_BUDGET_MS) => frameStats(values, overMs);
const fmt = (name, s) =>
  `${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  over ${s.overMs} ms: ${s.over}`;

// The composition as the page's store holds it.
const comp = {
  nParams: LAYERS * CLIPS * 6,
  effects: [{ osc: "transform", name: "Transform", bypassed: true }],
  columns: Array.from({ length: CLIPS }, (_, i) => ({ index: i + 1, name: `Column ${i + 1}`, connected: false })),
  groups: [{ index: 1, name: "Group", effects: [{ osc: "blur", name: "Blur", bypassed: true }] }],
  layers: Array.from({ length: LAYERS }, (_, l) => ({
    index: l + 1,
    name: `Layer ${l + 1}`,
    effects: [{ osc: "blur", name: "Blur", bypassed: true }, { osc: "transform", name: "Transform", bypassed: false }],
    clips: Array.from({ length: CLIPS }, (_, c) => ({ index: c + 1, name: `Clip ${l + 1}.${c + 1}`, empty: false, connected: c === 0 })),
  })),
};

try {
  const { page } = await openTimelineCase();
  await startPreview(page);
  await page.evaluate((c) => window.__TAVRIK_STORE__.setState({ comp: c }), comp);
  await page.getByTestId("target-add").click();
  await page.getByTestId("tab-res").click();
  await page.getByTestId("res-tree").waitFor();
  await page.evaluate((c) => window.__TAVRIK_STORE__.setState({ comp: c }), comp);
  await page.waitForTimeout(500);

  const result = await page.evaluate(async (typed) => {
    const frames = [], intervals = [], keys = [];
    const ch = new MessageChannel();
    let start = 0, last = 0, running = true;
    ch.port1.onmessage = () => frames.push(performance.now() - start);
    const tick = (now) => {
      start = performance.now();
      if (last) intervals.push(now - last);
      last = now;
      if (!running) return;
      ch.port2.postMessage(0);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const input = document.querySelector('[data-testid="picker-search"]');
    const tree = document.querySelector('[data-testid="res-tree"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const frame = () => new Promise((r) => requestAnimationFrame((now) => r(now)));
    // The main thread's rendering of the coming frame: from its animation
    // callbacks until a message posted there runs, after style, layout and paint.
    const rendering = () =>
      new Promise((r) =>
        requestAnimationFrame((begin) => {
          const t = performance.now();
          const mc = new MessageChannel();
          mc.port1.onmessage = () => r({ begin, ms: performance.now() - t });
          mc.port2.postMessage(0);
        }),
      );
    for (const text of typed) {
      await frame();
      // A key arrives between two frames, as a task of its own.
      await new Promise((r) => setTimeout(r, 4));
      const changed = new Promise((r) => {
        // A text that leaves the same rows changes nothing to wait for.
        const mo = new MutationObserver(() => (mo.disconnect(), r(performance.now())));
        mo.observe(tree, { childList: true, subtree: true, characterData: true, attributes: true });
        setTimeout(() => (mo.disconnect(), r(0)), 250);
      });
      const t0 = performance.now();
      setValue.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      const committed = await changed;
      if (committed) {
        const drawn = await rendering();
        // The frame after it starts late when the compositor was slow with this one.
        const next = await frame();
        keys.push({
          text,
          ms: committed - t0 + drawn.ms,
          handlerMs: committed - t0,
          renderMs: drawn.ms,
          nextFrameMs: next - drawn.begin,
          rows: Number(tree.dataset.rows),
        });
      }
      await new Promise((r) => setTimeout(r, 60));
    }
    running = false;
    return { frames, intervals, keys };
  }, TYPED);
  await shot(page, "bench-search");
  console.log(`picker on the Resolume tab, ${LAYERS} layers × ${CLIPS} clips, searching while typing, over the timeline case's preview`);
  console.log(fmt("frame", stats(result.frames)));
  console.log(fmt("interval", stats(result.intervals, LATE_INTERVAL_MS)));
  console.log(fmt("keystroke", stats(result.keys.map((k) => k.ms))));
  console.log(fmt("next frame", stats(result.keys.map((k) => k.nextFrameMs), LATE_INTERVAL_MS)));
  for (const k of result.keys)
    console.log(
      `  ${JSON.stringify(k.text).padEnd(11)} ${k.ms.toFixed(2)} ms (handler ${k.handlerMs.toFixed(2)}, drawing ${k.renderMs.toFixed(2)})` +
        `  next frame after ${k.nextFrameMs.toFixed(1)} ms  ${k.rows} rows`,
    );
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
