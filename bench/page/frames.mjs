// Frame figures shared by the page benchmarks.

// Sorted figures of a list of milliseconds; `over` counts those above `overMs`.
export function stats(values, overMs = 16.7) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, p50: at(0.5), p99: at(0.99), max: v[v.length - 1], overMs, over: v.filter((x) => x > overMs).length };
}

// Every animation frame of the page for `ms`. Frame time: from the callback's
// start to a MessageChannel message posted at its end, so it spans the frame's
// own work, layout and paint; interval: from one callback's start to the next.
// `draws`: static-layer redraws meanwhile, where the page counts them.
export const measureFrames = (page, ms) =>
  page.evaluate((ms) => new Promise((resolve) => {
    const frames = [], intervals = [];
    const ch = new MessageChannel();
    let start = 0, last = 0;
    const draws0 = window.__layerDraws ?? 0;
    ch.port1.onmessage = () => frames.push(performance.now() - start);
    const end = performance.now() + ms;
    const tick = (now) => {
      start = performance.now();
      if (last) intervals.push(now - last);
      last = now;
      if (start > end) return resolve({ frames, intervals, draws: (window.__layerDraws ?? 0) - draws0 });
      ch.port2.postMessage(0);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), ms);

const line = (name, s) =>
  `  ${name.padEnd(11)} n=${s.n}  p50 ${s.p50.toFixed(2)} ms  p99 ${s.p99.toFixed(2)} ms  max ${s.max.toFixed(2)} ms  over 16.7 ms: ${s.over}`;

// Prints one measured run of `seconds`: frame times, intervals and static-layer redraws.
export function printFrames(name, seconds, r) {
  console.log(`${name}, ${seconds} s:`);
  console.log(line("frame time", stats(r.frames)));
  console.log(line("interval", stats(r.intervals)));
  console.log(`  static-layer redraws: ${r.draws} (${(r.draws / seconds).toFixed(2)} per second)`);
}
