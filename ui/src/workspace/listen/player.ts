// The preview player: the song's mono rendering through Web Audio from the
// red bar, the click scheduler over it, and the solo stems. It tells the
// engine where it is so that the engine's presses meet the sound.
import { api } from "../../api";
import { patchSettings } from "../../shell/actions";
import { getApp, setApp, appStore } from "../../store";
import { clampTime } from "../timeline/view";
import { analysisOf, song } from "../glue";
import { clicksIn, clickWindow, decodeRawAudio, startOffset as offsetFor, type Click } from "./clicks";
import { heardAtMs, heardContextTime, stampValid, type OutputStamp } from "./heard";
import { resumeBounded } from "./resume";
import { STEM_NAMES, heardStems, needsStems, soloGains, toggledSolo } from "./solo";

interface Tick {
  pad: number;
  t: number;
}

let ctx: AudioContext | null = null;
let clickGain: GainNode | null = null;
let kept: { hash: string; buf: AudioBuffer } | null = null;
let source: AudioBufferSourceNode | null = null;
let musicGain: GainNode | null = null;
let playingHash = "";
let playStart = 0;
let startOffset = 0;
let scheduledTo = 0;
let clickTimer: ReturnType<typeof setInterval> | null = null;
let gen = 0;
let stems: {
  hash: string;
  bufs: AudioBuffer[] | null;
  loading: Promise<AudioBuffer[] | null> | null;
  failed: boolean;
} | null = null;
let stemSources: { src: AudioBufferSourceNode; gain: GainNode }[] = [];
const ticks: Tick[] = [];

declare global {
  interface Window {
    __TAVRIK_PREVIEW__?: { ticks: Tick[]; heard: () => string[]; heardAt: (t: number) => number | null };
  }
}

const heardNow = () => {
  const st = getApp();
  return heardStems(st.s?.settings?.listenPads, song()?.doc.pads, st.solo);
};

// The moment (performance.now()'s clock) at which song time t is heard, while playing.
function songHeardAtMs(t: number): number | null {
  if (!source || !ctx) return null;
  return heardAtMs(stamp(ctx), playStart + (t - startOffset), performance.now(), ctx.currentTime, latency());
}

if (typeof window !== "undefined") window.__TAVRIK_PREVIEW__ = { ticks, heard: heardNow, heardAt: songHeardAtMs };

function audio(): AudioContext {
  if (!ctx) {
    ctx = new AudioContext({ latencyHint: "interactive" });
    clickGain = ctx.createGain();
    clickGain.gain.value = 0.7;
    clickGain.connect(ctx.destination);
  }
  return ctx;
}

const latency = () =>
  ctx ? ((ctx as AudioContext & { outputLatency?: number }).outputLatency || 0) + (ctx.baseLatency || 0) : 0;
const stamp = (c: AudioContext): OutputStamp | null =>
  typeof c.getOutputTimestamp === "function" ? c.getOutputTimestamp() : null;
const heardNowSec = (c: AudioContext) => heardContextTime(stamp(c), performance.now(), c.currentTime, latency());

// A started output gives its timestamp within a render quantum or two, later
// on a busy machine; an output that never does leaves the latency guess.
// Only the first start waits: the context keeps running afterwards.
const STAMP_WAIT_MS = 1000;
async function outputStamped(c: AudioContext): Promise<void> {
  const until = performance.now() + STAMP_WAIT_MS;
  while (!stampValid(stamp(c)) && performance.now() < until) await new Promise((r) => setTimeout(r, 5));
}

const toBuffer = (c: AudioContext, raw: ArrayBuffer) => {
  const { rate, samples } = decodeRawAudio(raw);
  const b = c.createBuffer(1, samples.length, rate);
  b.copyToChannel(samples, 0);
  return b;
};

async function loadPreview(hash: string): Promise<AudioBuffer> {
  if (kept?.hash === hash) return kept.buf;
  const raw = await api.previewAudio(hash);
  if (!raw || !(raw as ArrayBuffer).byteLength) throw new Error("no audio");
  const buf = toBuffer(audio(), raw as ArrayBuffer);
  kept = { hash, buf };
  return buf;
}

export const previewPlaying = () => !!source;

export function previewTime(): number | null {
  if (!source || !ctx) return null;
  return startOffset + (heardNowSec(ctx) - playStart);
}

function songDuration(fallback?: number): number {
  return analysisOf()?.duration ?? song()?.doc.duration ?? fallback ?? 0;
}

export async function startPreview(hash: string, t?: number | null): Promise<void> {
  stopPreview(false);
  // Stems that failed to load are asked for again by this Listen.
  if (stems?.hash === hash && stems.failed) {
    stems = null;
    if (getApp().stemsLoadError) setApp({ stemsLoadError: null });
  }
  askStemsState(hash);
  const mine = ++gen;
  setApp({ preview: { ...getApp().preview, loading: true } });
  try {
    const buf = await loadPreview(hash);
    const c = audio();
    await resumeBounded(c);
    await outputStamped(c);
    if (mine !== gen) return;
    const off = offsetFor(t, songDuration(buf.duration));
    musicGain = c.createGain();
    musicGain.connect(c.destination);
    const src = c.createBufferSource();
    src.buffer = buf;
    src.connect(musicGain);
    source = src;
    playingHash = hash;
    playStart = c.currentTime + 0.05;
    startOffset = off;
    src.start(playStart, off);
    src.onended = () => {
      if (source === src) stopPreview(true);
    };
    if (stems?.hash === hash && stems.bufs) startStems(stems.bufs, playStart, off);
    scheduledTo = off - 0.001;
    ticks.length = 0;
    scheduleClicks();
    clickTimer = setInterval(scheduleClicks, 40);
    const st = getApp();
    // The engine takes the position as heard when the command arrives, and fires from `off` on.
    void api.previewSet(hash, true, previewTime() ?? off, st.s?.settings?.previewOsc !== false, off).catch(() => {});
    setApp({ preview: { playing: true, t: off, loading: false, heard: [] }, cursor: off });
    applyGains(true);
    loadStemsIfWanted();
  } catch (e) {
    console.error("[Tavrik] preview:", e);
    if (mine === gen) {
      stopSources();
      setApp({ preview: { playing: false, t: t ?? 0, loading: false } });
    }
  }
}

function stopSources(): void {
  if (clickTimer) clearInterval(clickTimer);
  clickTimer = null;
  if (source) {
    source.onended = null;
    try {
      source.stop();
    } catch {
      /* never started */
    }
    source.disconnect();
  }
  source = null;
  musicGain?.disconnect();
  musicGain = null;
  for (const s of stemSources) {
    try {
      s.src.stop();
    } catch {
      /* never started */
    }
    s.src.disconnect();
    s.gain.disconnect();
  }
  stemSources = [];
}

export function stopPreview(report = true): void {
  gen++;
  const t = previewTime();
  const was = !!source;
  const hash = playingHash;
  stopSources();
  const p = getApp().preview;
  if (!report) return;
  if (was) void api.previewSet(hash || "", false, t ?? 0, false, null).catch(() => {});
  setApp({
    cursor: t == null ? getApp().cursor : clampTime(t, songDuration()),
    preview: { playing: false, t: t ?? p.t, loading: false },
  });
}

export function previewSeek(t: number): void {
  if (source || getApp().preview.loading) stopPreview(true);
  const d = analysisOf()?.duration;
  setApp({ cursor: clampTime(t, d) });
}

function playClick(c: AudioContext, k: Click): void {
  const at = playStart + (k.t - startOffset);
  const osc = c.createOscillator();
  const env = c.createGain();
  const v = k.voice;
  osc.type = v.wave;
  osc.frequency.setValueAtTime(v.f, at);
  if (v.glide) osc.frequency.exponentialRampToValueAtTime(v.glide, at + v.len);
  env.gain.setValueAtTime(0.0001, at);
  env.gain.exponentialRampToValueAtTime(Math.max(0.0002, k.level), at + 0.002);
  env.gain.exponentialRampToValueAtTime(0.0001, at + v.len);
  osc.connect(env);
  env.connect(clickGain!);
  osc.start(at);
  osc.stop(at + v.len + 0.02);
  osc.onended = () => {
    osc.disconnect();
    env.disconnect();
  };
}

function scheduleClicks(): void {
  if (!source || !ctx) return;
  const w = clickWindow(startOffset + (ctx.currentTime - playStart), scheduledTo);
  scheduledTo = w.horizon;
  const st = getApp();
  if (st.s?.settings?.previewClick === false) return;
  const s = song();
  if (!s || playingHash !== st.hash) return;
  for (const k of clicksIn(s.doc.pads, s.presses ?? [], st.pad, w)) {
    playClick(ctx, k);
    ticks.push({ pad: k.pad, t: k.t });
  }
  if (ticks.length > 600) ticks.splice(0, ticks.length - 600);
}

// ---- stems ----

function startStems(bufs: AudioBuffer[], at: number, offset: number): void {
  const c = audio();
  stemSources = bufs.map((b) => {
    const gain = c.createGain();
    gain.gain.value = 0;
    gain.connect(c.destination);
    const src = c.createBufferSource();
    src.buffer = b;
    src.connect(gain);
    src.start(at, Math.max(0, offset));
    return { src, gain };
  });
}

function loadStems(hash: string): Promise<AudioBuffer[] | null> {
  if (stems?.hash === hash) {
    if (stems.bufs) return Promise.resolve(stems.bufs);
    if (stems.loading) return stems.loading;
    if (stems.failed) return Promise.resolve(null);
  }
  const entry = {
    hash,
    bufs: null as AudioBuffer[] | null,
    loading: null as Promise<AudioBuffer[] | null> | null,
    failed: false,
  };
  stems = entry;
  entry.loading = (async () => {
    const c = audio();
    const out: AudioBuffer[] = [];
    for (const name of STEM_NAMES) {
      const raw = await api.stemAudio(hash, name);
      if (!raw || !(raw as ArrayBuffer).byteLength) throw new Error("no stem " + name);
      out.push(toBuffer(c, raw as ArrayBuffer));
    }
    return out;
  })()
    .then((b) => {
      entry.bufs = b;
      return b;
    })
    .catch((e) => {
      console.error("[Tavrik] stems:", e);
      entry.failed = true;
      if (stems === entry) setApp({ stemsLoadError: { hash, e: e instanceof Error ? e.message : String(e) } });
      return null;
    })
    .finally(() => {
      entry.loading = null;
    });
  return entry.loading;
}

function setGain(g: GainNode, v: number, now: boolean): void {
  const c = audio();
  g.gain.cancelScheduledValues(c.currentTime);
  if (now) g.gain.setValueAtTime(v, c.currentTime);
  else g.gain.setTargetAtTime(v, c.currentTime, 0.012);
}

function applyGains(now: boolean): void {
  const heard = heardNow();
  const loaded = !!stems?.bufs && stems.hash === playingHash && stemSources.length > 0;
  const g = soloGains(heard, !!source && loaded);
  if (musicGain) setGain(musicGain, g.music, now);
  stemSources.forEach((s, i) => setGain(s.gain, g.stems[i], now));
  const alone = source && g.music === 0 ? heard : [];
  const p = getApp().preview;
  if (p.playing && (p.heard ?? []).join(",") !== alone.join(",")) setApp({ preview: { ...p, heard: alone } });
}

function loadStemsIfWanted(): void {
  const st = getApp();
  const hash = st.hash;
  if (
    !hash ||
    !heardNow().length ||
    st.stems[hash]?.state !== "ready" ||
    (stems?.hash === hash && (stems.bufs || stems.failed))
  ) {
    applyGains(false);
    return;
  }
  void loadStems(hash).then((bufs) => {
    if (bufs && source && ctx && playingHash === hash && !stemSources.length) {
      const at = ctx.currentTime + 0.06;
      startStems(bufs, at, startOffset + (at - playStart));
    }
    applyGains(false);
  });
}

// The stems file may have come or gone since its state was read: each Listen
// asks again, and a state that changes loads or drops the stems as any does.
function askStemsState(hash: string): void {
  void api
    .stemsStatus(hash)
    .then((r) => {
      const now = getApp().stems[hash];
      if (r && (now?.state !== r.state || now?.error !== (r.error ?? "")))
        setApp({
          stems: { ...getApp().stems, [hash]: { state: r.state, progress: r.progress, error: r.error ?? "" } },
        });
    })
    .catch(() => {});
}

export function ensureStems(hash: string | null): void {
  if (!hash || !needsStems(getApp().stems[hash])) return;
  void api
    .stemsMake(hash)
    .then((r) => {
      if (r)
        setApp({
          stems: { ...getApp().stems, [hash]: { state: r.state, progress: r.progress, error: r.error ?? "" } },
        });
    })
    .catch(() => {});
}

export function toggleSolo(stem: string): void {
  const solo = toggledSolo(heardNow(), stem);
  setApp({ solo });
  patchSettings({ listenPads: false });
  if (solo.length) ensureStems(getApp().hash);
}

export function clearSolo(): void {
  setApp({ solo: [] });
  patchSettings({ listenPads: false });
}

export const setFollowPads = (on: boolean) => patchSettings({ listenPads: on });

// Store follow-up: another song stops the preview; solo changes re-apply.
let last = { hash: null as string | null, key: "" };
export function startPlayerFollowUp(): () => void {
  return appStore.subscribe((st) => {
    if (st.hash !== last.hash) {
      last.hash = st.hash;
      if (source && playingHash !== st.hash) stopPreview(true);
      if (stems && stems.hash !== st.hash) stems = null;
      if (st.stemsLoadError && st.stemsLoadError.hash !== st.hash) setApp({ stemsLoadError: null });
    }
    const key = `${st.solo.join(",")}|${JSON.stringify(st.hash ? (st.stems[st.hash] ?? null) : null)}|${heardNow().join(",")}`;
    if (key !== last.key) {
      last.key = key;
      loadStemsIfWanted();
    }
  });
}
