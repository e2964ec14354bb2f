// The target picker's frame harness: the program headless with an analysed
// song on the page, the picker open on the Resolume tab over a composition of
// 20 layers × 50 clips, and a search typed key by key. Prints the frame
// figures while typing and each keystroke's time from its input event until
// the tree has been redrawn and the next frame has started.
// usage: scripts/node bench/page/picker_bench.mjs TAVRIK_BIN UI_DIR TOLLIX_FRONT_BIN OUT_DIR
import { finish, openApp, shot, startProgram } from "../../tests/e2e/harness.mjs";
import { loadSongDirect } from "../../tests/e2e/picker.mjs";

const LAYERS = 20;
const CLIPS = 50;
const TYPED = ["c", "cl", "cli", "clip", "clip 1", "clip 12", "clip 1", "clip 2", "clip", "cli", "cl", "c", "",
  "l", "la", "lay", "laye", "layer", "layer 7", "layer", "", "b", "bl", "blu", "blur", ""];

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, p50: at(0.5), p99: at(0.99), max: v[v.length - 1], over: v.filter((x) => x > 16).length };
}
const fmt = (name, s) =>
  `${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  over 16 ms: ${s.over}`;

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
  const program = await startProgram();
  const { page } = await openApp(program);
  await loadSongDirect(page, { seconds: 120 });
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
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (const text of typed) {
      await frame();
      const changed = new Promise((r) => {
        // A text that leaves the same rows changes nothing to wait for.
        const mo = new MutationObserver(() => (mo.disconnect(), r(true)));
        mo.observe(tree, { childList: true, subtree: true, characterData: true });
        setTimeout(() => (mo.disconnect(), r(false)), 250);
      });
      const t0 = performance.now();
      setValue.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      const redrawn = await changed;
      await frame();
      if (redrawn) keys.push({ text, ms: performance.now() - t0, rows: tree.children.length });
      await new Promise((r) => setTimeout(r, 60));
    }
    running = false;
    return { frames, intervals, keys };
  }, TYPED);
  await shot(page, "bench-search");
  console.log(`picker on the Resolume tab, ${LAYERS} layers × ${CLIPS} clips, searching while typing`);
  console.log(fmt("frame", stats(result.frames)));
  console.log(fmt("interval", stats(result.intervals)));
  console.log(fmt("keystroke", stats(result.keys.map((k) => k.ms))));
  for (const k of result.keys) console.log(`  ${JSON.stringify(k.text).padEnd(11)} ${k.ms.toFixed(2)} ms  ${k.rows} rows`);
  await finish(0);
} catch (e) {
  console.error(e);
  await finish(1);
}
