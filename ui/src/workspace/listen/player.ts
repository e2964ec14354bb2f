// The preview player: the song's mono rendering through Web Audio from the
// red bar, the click scheduler over it, and the solo stems. It tells the
// engine where it is so that the engine's presses meet the sound.
import { api } from "../../api";
import { patchSettings } from "../../shell/actions";
import { getApp, setApp, appStore } from "../../store";
import { clampTime } from "../timeline/view";
import { analysisOf, song } from "../glue";
import { clicksIn, clickWindow, pressWithin, startOffset as offsetFor, type Click } from "./clicks";
import {
  CONFIRM_MS,
  PRESS_SOON_MS,
  engineLine,
  freshWatch,
  outputStands,
  watchDrift,
  type DriftWatch,
  type HandedOver,
} from "./drift";
import { heardAtMs, heardContextTime, stampValid, type OutputStamp } from "./heard";
import { PREVIEW_RATE, SWITCH_AHEAD_SEC, feedStep, headAsk, placeSource, wantsWhole, type PartAsk } from "./parts";
import { keepPreview, keptPreview, previewPart, wholePreview } from "./previews";
import { resumeBounded } from "./resume";
import { STEM_NAMES, heardStems, needsStems, soloGains, toggledSolo } from "./solo";
import { StemFeed, stemsWhole } from "./stem_feed";
import { keptStems, songStems } from "./stems";

interface Tick {
  pad: number;
  t: number;
}

// One music source of the start under way: a part of the preview or the whole.
interface Music {
  src: AudioBufferSourceNode;
  whole: boolean;
}

// The parts of a start on a song whose whole preview had not come yet.
interface Feed {
  hash: string;
  partsEnd: number; // samples
  songEnded: boolean;
  asking: boolean;
  failed: boolean;
  whole: AudioBuffer | null;
  switched: boolean;
}

let ctx: AudioContext | null = null;
let clickGain: GainNode | null = null;
let music: Music[] = [];
let musicGain: GainNode | null = null;
let playing = false;
let playingHash = "";
let playStart = 0;
let startOffset = 0;
let scheduledTo = 0;
let clickTimer: ReturnType<typeof setInterval> | null = null;
let stillTimer: ReturnType<typeof setInterval> | null = null;
// How often the output is looked at for a stall: a press due in one goes out
// at most this late after the sound stopped, beside the command's way.
const STILL_CHECK_MS = 8;
let gen = 0;
let feed: Feed | null = null;
let handed: HandedOver | null = null;
// The song time the engine fires from on this run, as last told: a correction
// carries it, so that the engine takes it along the run it has.
let runFrom = 0;
let watch: DriftWatch = freshWatch();
let confirmTimer: ReturnType<typeof setTimeout> | null = null;
let fireOn = false;
let stems: {
  hash: string;
  bufs: AudioBuffer[] | null;
  loading: Promise<AudioBuffer[] | null> | null;
  failed: boolean;
} | null = null;
let stemSources: { src: AudioBufferSourceNode; gain: GainNode }[] = [];
// A long song's stems, heard in stretches around the played position.
let stemFeed: StemFeed | null = null;
let stemsCovered = false; // the feed's stems sound at the played position
// The start whose first sound is on its way: the stems wait for it.
let starting: Promise<void> | null = null;
const ticks: Tick[] = [];
// The positions handed to the engine at this start, for automation.
const handovers: { t: number; atMs: number; along: boolean; still?: boolean }[] = [];

declare global {
  interface Window {
    __TAVRIK_PREVIEW__?: {
      ticks: Tick[];
      heard: () => string[];
      heardAt: (t: number) => number | null;
      handovers: { t: number; atMs: number; along: boolean; still?: boolean }[];
      kept: (hash: string) => number; // samples of the song's whole preview the page holds
    };
  }
}

const heardNow = () => {
  const st = getApp();
  return heardStems(st.s?.settings?.listenPads, song()?.doc.pads, st.solo);
};

// The moment (performance.now()'s clock) at which song time t is heard, while playing.
function songHeardAtMs(t: number): number | null {
  if (!playing || !ctx) return null;
  return heardAtMs(stamp(ctx), playStart + (t - startOffset), performance.now(), ctx.currentTime, latency());
}

if (typeof window !== "undefined")
  window.__TAVRIK_PREVIEW__ = {
    ticks,
    heard: heardNow,
    heardAt: songHeardAtMs,
    handovers,
    kept: (hash) => keptPreview(hash)?.length ?? 0,
  };

function audio(): AudioContext {
  if (!ctx) {
    ctx = new AudioContext({ latencyHint: "interactive" });
    clickGain = ctx.createGain();
    clickGain.gain.value = 0.7;
    clickGain.connect(ctx.destination);
  }
  return ctx;
}

// Opening the output can hold the page for some hundreds of ms (Chromium asks
// for the device there), so it is opened once the page is idle rather than by
// the first Listen. Opened before a press it starts suspended; Listen resumes it.
if (typeof window !== "undefined" && typeof window.requestIdleCallback === "function" && typeof AudioContext !== "undefined")
  window.requestIdleCallback(() => audio(), { timeout: 10000 });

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

// What a start plays first: the kept whole preview, or the part from the start
// point (which is the whole preview when it starts at 0 and reaches the end).
interface FirstSound {
  buf: AudioBuffer;
  startSec: number; // song time of the buffer's first sample
  whole: boolean;
  partsEnd: number; // samples
  songEnded: boolean;
}

async function firstSound(c: AudioContext, hash: string, offsetSec: number): Promise<FirstSound> {
  const kept = keptPreview(hash);
  const ask = kept ? null : headAsk(offsetSec, songDuration());
  if (!ask) {
    const buf = kept ?? (await wholePreview(c, hash));
    return { buf, startSec: 0, whole: true, partsEnd: buf.length, songEnded: true };
  }
  const part = await previewPart(c, hash, ask);
  if (part.count < ask.count && ask.first === 0) {
    keepPreview(hash, part.buf);
    return { buf: part.buf, startSec: 0, whole: true, partsEnd: part.count, songEnded: true };
  }
  // A start point past the preview's last sample (the analysis may count a few more).
  if (part.count === 0 && wantsWhole(songDuration())) {
    const buf = await wholePreview(c, hash);
    return { buf, startSec: 0, whole: true, partsEnd: buf.length, songEnded: true };
  }
  const ended = part.count < ask.count;
  return {
    buf: part.buf,
    startSec: ask.first / PREVIEW_RATE,
    whole: false,
    partsEnd: ask.first + part.count,
    songEnded: ended,
  };
}

export const previewPlaying = () => playing;

export function previewTime(): number | null {
  if (!playing || !ctx) return null;
  return startOffset + (heardNowSec(ctx) - playStart);
}

function songDuration(fallback?: number): number {
  return analysisOf()?.duration ?? song()?.doc.duration ?? fallback ?? 0;
}

// Tells the engine where the listener is; `along` corrects the position told
// at this start. `fromSec`: the song time from which it fires. Nothing is told
// while the connection is lost: a call would wait for the next connection and
// arrive with a stale position, and the connection's return hands over anyway.
// `still`: the output stands still at `t`.
function handOver(t: number, atMs: number, along: boolean, fromSec = runFrom, still = false): void {
  handed = { posSec: t, atMs, still };
  if (getApp().bridgeFault === "lost") return;
  handovers.push({ t, atMs, along, still });
  if (handovers.length > 100) handovers.splice(0, handovers.length - 100);
  void api.previewSet(playingHash, true, t, fireOn, fromSec, along, still).catch(() => {});
}

export async function startPreview(hash: string, t?: number | null): Promise<void> {
  stopPreview(false);
  if (getApp().listenError) setApp({ listenError: null });
  if (getApp().listenEnded) setApp({ listenEnded: null });
  // Stems that failed to load are asked for again by this Listen.
  if (stems?.hash === hash && stems.failed) {
    stems = null;
    if (getApp().stemsLoadError) setApp({ stemsLoadError: null });
  }
  askStemsState(hash);
  const mine = ++gen;
  let started = () => {};
  const own = (starting = new Promise<void>((r) => (started = r)));
  // Named before the sound comes, so that another song chosen meanwhile stops this start.
  playingHash = hash;
  setApp({ preview: { ...getApp().preview, loading: true } });
  try {
    const c = audio();
    const off = offsetFor(t, songDuration(keptPreview(hash)?.duration));
    // The output starts while the sound is fetched.
    const ready = resumeBounded(c).then(() => outputStamped(c));
    const [first] = await Promise.all([firstSound(c, hash, off), ready]);
    if (mine !== gen) return;
    musicGain = c.createGain();
    musicGain.connect(c.destination);
    playing = true;
    playStart = c.currentTime + 0.05;
    startOffset = off;
    runFrom = off;
    fireOn = getApp().s?.settings?.previewOsc !== false;
    ticks.length = 0;
    handovers.length = 0;
    watch = freshWatch();
    playMusic(first.buf, first.startSec, off, first.whole, c.currentTime);
    feed = first.whole ? null : startFeed(c, hash, first);
    const stemBufs = stemsInMemory(hash);
    if (stemBufs) startStems(stemBufs, playStart, off);
    scheduledTo = off - 0.001;
    tick();
    clickTimer = setInterval(tick, 40);
    stillTimer = setInterval(stillTick, STILL_CHECK_MS);
    // The engine takes the position as heard when the command arrives, and fires from `off` on.
    handOver(previewTime() ?? off, performance.now(), false);
    setApp({ preview: { playing: true, t: off, loading: false, heard: [] }, cursor: off });
    applyGains(true);
    loadStemsIfWanted();
  } catch (e) {
    console.error("[Tavrik] preview:", e);
    if (mine === gen) {
      sayListenFailed(hash, e);
      stopSources();
      setApp({ preview: { playing: false, t: t ?? 0, loading: false } });
    }
  } finally {
    if (starting === own) starting = null;
    started();
  }
}

// A stems load for a song that is no longer chosen ends at its next stem.
class StemsLeft extends Error {}

// Resolves once no start is waiting for its first sound; throws once `hash` is
// no longer the song chosen.
async function stemsTurn(hash: string): Promise<void> {
  while (starting) await starting;
  if (getApp().hash !== hash) throw new StemsLeft("the song was left");
}

// Starts `buf` (song time `bufferStartSec` at its first sample) from song time
// `fromSec` on this start's line, not before context time `earliestSec`.
// Gives the context time it starts at.
function playMusic(
  buf: AudioBuffer,
  bufferStartSec: number,
  fromSec: number,
  whole: boolean,
  earliestSec: number,
): number {
  const c = ctx!;
  const at = placeSource(bufferStartSec, fromSec, playStart, startOffset, earliestSec, c.sampleRate);
  const src = c.createBufferSource();
  src.buffer = buf;
  src.connect(musicGain!);
  src.start(at.whenSec, at.offsetSec);
  const m: Music = { src, whole };
  src.onended = () => {
    src.disconnect();
    music = music.filter((x) => x !== m);
    if (!music.length && playing && (whole || !feed || feed.songEnded || feed.failed)) stopPreview(true);
  };
  music.push(m);
  return at.whenSec;
}

function startFeed(c: AudioContext, hash: string, first: FirstSound): Feed {
  const f: Feed = {
    hash,
    partsEnd: first.partsEnd,
    songEnded: first.songEnded,
    asking: false,
    failed: false,
    whole: null,
    switched: false,
  };
  if (wantsWhole(songDuration()))
    void wholePreview(c, hash)
      .then((buf) => {
        f.whole = buf;
      })
      .catch((e) => console.error("[Tavrik] preview:", e));
  return f;
}

// Song time the output is playing now, without its latency.
const playedSec = (c: AudioContext) => startOffset + (c.currentTime - playStart);

function feedTick(): void {
  const f = feed;
  if (!f || f.switched || !ctx) return;
  const step = feedStep({
    playedSec: playedSec(ctx),
    partsEnd: f.partsEnd,
    songEnded: f.songEnded,
    wholeIn: !!f.whole,
    asking: f.asking || f.failed,
  });
  if (step.kind === "switch") switchToWhole(f, step.atSec);
  else if (step.kind === "ask") askPart(ctx, f, step.part);
}

// The whole preview takes over from the parts at song time atSec.
function switchToWhole(f: Feed, atSec: number): void {
  const parts = music;
  music = [];
  const when = playMusic(f.whole!, 0, atSec, true, ctx!.currentTime + SWITCH_AHEAD_SEC / 2);
  for (const m of parts) {
    m.src.onended = () => m.src.disconnect();
    m.src.stop(when);
  }
  f.switched = true;
}

function askPart(c: AudioContext, f: Feed, ask: PartAsk): void {
  f.asking = true;
  previewPart(c, f.hash, ask)
    .then((part) => {
      f.asking = false;
      if (feed !== f || f.switched) return;
      const startSec = ask.first / PREVIEW_RATE;
      if (part.count > 0) playMusic(part.buf, startSec, startSec, false, c.currentTime + SWITCH_AHEAD_SEC);
      f.partsEnd = ask.first + part.count;
      f.songEnded = part.count < ask.count;
      if (f.songEnded && !music.length) stopPreview(true);
    })
    .catch((e) => {
      console.error("[Tavrik] preview:", e);
      f.failed = true;
      if (feed !== f) return;
      sayListenFailed(f.hash, e);
      if (!music.length && !f.whole) stopPreview(true);
    });
}

const sayListenFailed = (hash: string, e: unknown) =>
  setApp({ listenError: { hash, e: e instanceof Error ? e.message : String(e) } });

// While the output stands still the engine holds the position where the sound
// stopped, so that it sends no press early (and, once the sound goes on, none
// again); when a fresh stamp says the sound goes on, it is told from where.
function stillTick(): void {
  if (!playing || !ctx || !handed) return;
  const ts = stamp(ctx);
  const nowMs = performance.now();
  const stands = outputStands(ctx.state === "running", ts, nowMs);
  if (stands === !!handed.still) return;
  if (confirmTimer) clearTimeout(confirmTimer);
  confirmTimer = null;
  watch = freshWatch();
  if (stands) {
    const stopped = stampValid(ts) ? startOffset + (ts.contextTime - playStart) : (previewTime() ?? startOffset);
    handOver(stopped, nowMs, true, runFrom, true);
    return;
  }
  handOver(startOffset + (heardContextTime(ts, nowMs, ctx.currentTime, latency()) - playStart), nowMs, true);
}

// Hands the heard position over again when it has moved off the engine's line.
function driftTick(): void {
  if (!playing || !ctx || !handed || handed.still) return;
  const ts = stamp(ctx);
  if (!stampValid(ts)) return;
  const nowMs = performance.now();
  const heard = startOffset + (heardContextTime(ts, nowMs, ctx.currentTime, latency()) - playStart);
  const driftMs = (heard - engineLine(handed, nowMs)) * 1000;
  const s = song();
  const pressSoon =
    !!s && s.doc.hash === playingHash && pressWithin(s.doc.pads, s.presses ?? [], heard, heard + PRESS_SOON_MS / 1000);
  const rendered = ts.contextTime >= playStart;
  const r = watchDrift(watch, { driftMs, stampMs: ts.performanceTime, rendered, pressSoon });
  watch = r.next;
  if (r.handOver) handOver(heard, nowMs, true);
  if (watch.held && !confirmTimer)
    confirmTimer = setTimeout(() => {
      confirmTimer = null;
      driftTick();
    }, CONFIRM_MS);
}

function tick(): void {
  scheduleClicks();
  feedTick();
  stemFeedTick();
  driftTick();
}

function stemFeedTick(): void {
  const f = stemFeed;
  if (!f || !ctx) return;
  f.tick();
  const covered = f.covers(playedSec(ctx));
  if (covered !== stemsCovered) {
    stemsCovered = covered;
    applyGains(false);
  }
  if (f.error !== null && !getApp().stemsLoadError) setApp({ stemsLoadError: { hash: f.hash, e: f.error } });
}

function stopStemFeed(): void {
  stemFeed?.stop();
  stemFeed = null;
  stemsCovered = false;
}

function startStemFeed(hash: string): StemFeed {
  const c = audio();
  const gains = STEM_NAMES.map(() => {
    const g = c.createGain();
    g.gain.value = 0;
    g.connect(c.destination);
    return g;
  });
  return new StemFeed(c, hash, gains, () => ({ playStart, startOffset }), () => stemsTurn(hash));
}

function stopSources(): void {
  if (clickTimer) clearInterval(clickTimer);
  clickTimer = null;
  if (stillTimer) clearInterval(stillTimer);
  stillTimer = null;
  if (confirmTimer) clearTimeout(confirmTimer);
  confirmTimer = null;
  for (const m of music) {
    m.src.onended = null;
    try {
      m.src.stop();
    } catch {
      /* never started */
    }
    m.src.disconnect();
  }
  music = [];
  playing = false;
  feed = null;
  handed = null;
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
  stopStemFeed();
}

// The connection is back, perhaps to a program started again that knows
// nothing of this Listen: the heard position is handed over again, once the
// output's timestamp tells it, to fire from there on, so that no press for a
// moment already heard goes out. Told as a correction, it leaves a run that
// the program kept as it was, and a program without one takes the Listen up
// without pressing again what the one before it pressed.
export async function previewReconnected(): Promise<void> {
  const mine = gen;
  if (!playing || !ctx) return;
  await outputStamped(ctx);
  if (mine !== gen || !playing || !ctx || getApp().bridgeFault === "lost") return;
  const heard = previewTime() ?? startOffset;
  runFrom = Math.max(startOffset, heard);
  handOver(heard, performance.now(), true);
}

export function stopPreview(report = true): void {
  gen++;
  const t = previewTime();
  const was = playing;
  const hash = playingHash;
  stopSources();
  const p = getApp().preview;
  if (!report) return;
  if (was) void api.previewSet(hash || "", false, t ?? 0, false, null).catch(() => {});
  // The time heard is the stopped song's: a song chosen since keeps its own red bar.
  const here = !was || hash === getApp().hash;
  const cursor = t == null || !here ? getApp().cursor : clampTime(t, songDuration());
  setApp({ cursor, preview: { playing: false, t: here ? (t ?? p.t) : cursor, loading: false } });
}

export function previewSeek(t: number): void {
  if (playing || getApp().preview.loading) stopPreview(true);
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
  if (!playing || !ctx) return;
  const w = clickWindow(playedSec(ctx), scheduledTo);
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

// The song's stems when the page has them, kept from an earlier choice of the song among them.
function stemsInMemory(hash: string): AudioBuffer[] | null {
  if (stems?.hash === hash) return stems.bufs;
  const bufs = keptStems(hash);
  if (bufs) stems = { hash, bufs, loading: null, failed: false };
  return bufs ?? null;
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
  entry.loading = songStems(audio(), hash, () => stemsTurn(hash))
    .then((b) => {
      entry.bufs = b;
      return b;
    })
    .catch((e) => {
      // A song left meanwhile loads its stems again when it is heard again.
      if (e instanceof StemsLeft) {
        if (stems === entry) stems = null;
        return null;
      }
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
  const whole = !!stems?.bufs && stems.hash === playingHash && stemSources.length > 0;
  const fed = stemFeed?.hash === playingHash && stemsCovered;
  const g = soloGains(heard, playing && (whole || fed));
  if (musicGain) setGain(musicGain, g.music, now);
  const stemGains = stemFeed ? stemFeed.gains : stemSources.map((s) => s.gain);
  stemGains.forEach((gain, i) => setGain(gain, g.stems[i], now));
  const alone = playing && g.music === 0 ? heard : [];
  const p = getApp().preview;
  if (p.playing && (p.heard ?? []).join(",") !== alone.join(",")) setApp({ preview: { ...p, heard: alone } });
}

// Stems are asked for only while the song they belong to plays and some are
// to be heard: a song chosen, or one heard whole, fetches none. A long song's
// come in stretches around the played position.
function loadStemsIfWanted(): void {
  const st = getApp();
  const hash = st.hash;
  const wanted = !!hash && playing && playingHash === hash && !!heardNow().length && st.stems[hash]?.state === "ready";
  const inStretches = !stemsWhole(songDuration());
  if (!wanted || !inStretches) stopStemFeed();
  if (wanted && inStretches) {
    stemFeed ??= startStemFeed(hash);
    stemFeedTick();
    applyGains(false);
    return;
  }
  if (!wanted || stemsInMemory(hash) || (stems?.hash === hash && stems.failed)) {
    applyGains(false);
    return;
  }
  void loadStems(hash).then((bufs) => {
    if (bufs && playing && ctx && playingHash === hash && !stemSources.length) {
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
      if ((playing || st.preview.loading) && playingHash !== st.hash) stopPreview(true);
      if (stems && stems.hash !== st.hash) stems = null;
      if (st.stemsLoadError && st.stemsLoadError.hash !== st.hash) setApp({ stemsLoadError: null });
      if (st.listenError && st.listenError.hash !== st.hash) setApp({ listenError: null });
    }
    const key = `${st.solo.join(",")}|${JSON.stringify(st.hash ? (st.stems[st.hash] ?? null) : null)}|${heardNow().join(",")}`;
    if (key !== last.key) {
      last.key = key;
      loadStemsIfWanted();
    }
  });
}
