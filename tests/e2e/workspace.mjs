// Shared steps of the workspace's browser tests: open a generated song and
// wait until the page shows its analysis.
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { call, onCleanup, tempDir, until, writeWav } from "./harness.mjs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function openSong(page, { seconds = 40, bpm = 120, name = "beat.wav" } = {}) {
  const wav = writeWav(path.join(tempDir(), name), seconds, bpm);
  const opened = await call(page, "open_files", { paths: [wav] });
  const hash = opened.ok[0].hash;
  // The engine's next state selects the only song; the page then loads it.
  await until(page, (h) => { const s = window.__TAVRIK_STORE__.getState(); return s.hash === h && s.song?.analysis; }, hash, 90000);
  await page.getByTestId("wave").waitFor();
  await until(page, () => document.querySelector('[data-testid="wave"]')?.dataset.lanes);
  return { hash, wav };
}

// Chooses the song and presses ▶ Listen as soon as the song's page shows it,
// before the page has had the time to fetch more for the song; the press's
// event time is window.__pressMs.
export async function chooseAndPress(page, hash) {
  await page.locator(`[data-testid="song"][data-hash="${hash}"]`).click();
  await page.evaluate((h) => new Promise((pressed) => {
    const press = () => {
      const b = document.querySelector('[data-testid="listen"]');
      const s = window.__TAVRIK_STORE__.getState();
      if (!b || s.hash !== h || !s.song?.analysis) return setTimeout(press, 1);
      b.addEventListener("click", (e) => (window.__pressMs = e.timeStamp), { once: true, capture: true });
      b.click();
      pressed();
    };
    press();
  }), hash);
}

// Opens a song whose kick pad sends its presses to the OSC `sink`, with no
// latency lead; gives the pad's index and its press times (song seconds).
export async function kickSong(page, sink, song) {
  await openSong(page, song);
  await call(page, "set_settings", { patch: { latencyMs: 0 } });
  const doc = (await state(page)).doc;
  const pi = doc.pads.findIndex((p) => p.enabled && p.rule.source === "kick");
  doc.pads[pi].targets = [{ id: "", kind: "osc", name: "sink", address: "/kick/hit", args: [{ type: "int", value: 1 }], upArgs: [],
    host: "127.0.0.1", port: sink.port, key: "", msgs: [], learned: "", ptype: "", piano: false }];
  if ((await call(page, "save_song", { doc })).ok?.ok !== true) throw new Error("the kick pad was not saved");
  return { pi, kickTimes: (await state(page)).presses[pi].map((p) => p.t) };
}

export const state = (page) =>
  page.evaluate(() => {
    const s = window.__TAVRIK_STORE__.getState();
    return JSON.parse(JSON.stringify({ view: s.view, cursor: s.cursor, sel: s.sel, pad: s.pad, preview: s.preview, doc: s.song?.doc, presses: s.song?.presses, histN: s.histN, settings: s.s?.settings }));
  });

export const waveData = (page) => page.getByTestId("wave").evaluate((el) => ({ ...el.dataset }));

// The canvas point of time t in pad lane pi.
export async function lanePoint(page, pi, t) {
  const box = await page.getByTestId("wave").boundingBox();
  const d = await waveData(page);
  const [, , nameW, start, span] = d.pads.split(",").map(Number);
  const lane = d.lanes.split(",").map((x) => x.split(":").map(Number)).find((l) => l[0] === pi);
  const x = nameW + ((t - start) / span) * (box.width - nameW);
  return { x: box.x + x, y: box.y + lane[1] + lane[2] / 2 - 1 };
}


// An init script that keeps the page's audio context as window.__audioContext,
// for a test to make its output fall behind.
export const keepAudioContext = () => {
  const Base = window.AudioContext;
  window.AudioContext = class extends Base {
    constructor(...a) {
      super(...a);
      window.__audioContext = this;
    }
  };
};

// The kernel-stamped sink: every message's address and its arrival (wall-clock ms).
export async function oscSink() {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), "../peers/stamped_sink.py");
  const child = spawn("/usr/bin/python3", [script], { stdio: ["ignore", "pipe", "inherit"] });
  onCleanup(() => child.kill("SIGKILL"));
  const lines = readline.createInterface({ input: child.stdout });
  const got = [];
  const stamps = [];
  const port = await new Promise((resolve) => {
    lines.once("line", (l) => resolve(Number(l)));
  });
  lines.on("line", (l) => {
    const [ns, address] = l.split(" ");
    got.push(address);
    stamps.push({ address, wallMs: Number(BigInt(ns) / 1000n) / 1000 });
  });
  return { port, got, stamps };
}
