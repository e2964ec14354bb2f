// Drawing the timeline canvas: the static layer (redrawn only when its key
// changes) and the overlay over a copy of it.
import type { PressPoint, Song, Swap, View, SelPress } from "../../types";
import type { TextKey } from "../../texts";
import { LANE_TEXT, SECTION_TEXT, keyIn } from "../../texts/options";
import { swapIndexAt } from "../pads/spread";
import { laneNameFit, type TimelineLayout } from "./layout";
import { ColumnProfile, ColumnReducer, denseRuns, diamondProfile, fillGroups, mergedSpans } from "./columns";
import { SliceImage } from "./pixels";
import { laneHitsIn, timeRange } from "./visible";
import {
  barStep,
  beatSpacing,
  laneHit,
  markSize,
  overviewPeaks,
  parseColor,
  rgba,
  sectionColor,
  waveColumn,
  type Rgb,
  type WaveColumn,
} from "./lanes";
import { NAME_W, overviewX, timeToX } from "./view";
import { clockText, dragLabel } from "./format";

type Ctx = CanvasRenderingContext2D;
type Tr = (key: TextKey, values?: Record<string, string | number>) => string;

const MONO = "JetBrains Mono, monospace";
const SANS = "Montserrat, sans-serif";

export function drawStatic(g: Ctx, L: TimelineLayout, song: Song, view: View, selectedPad: number, t: Tr): void {
  const { W, H } = L;
  const an = song.analysis;
  g.clearRect(0, 0, W, H);
  g.fillStyle = "rgba(0,0,0,0.25)";
  g.fillRect(0, 0, W, H);
  g.fillStyle = "rgba(255,255,255,0.025)";
  g.fillRect(0, 0, NAME_W, H);
  g.fillStyle = "rgba(255,255,255,0.08)";
  g.fillRect(NAME_W - 1, 30, 1, H - 30);
  if (!an) return;
  const dur = an.duration || 1;
  const X = (tt: number) => timeToX(tt, view, W);
  const inView = (tt: number) => tt >= view.start && tt <= view.start + view.span;
  const pxPerColumn = devicePixelPx(g);
  const image = new SliceImage(pxPerColumn);
  profilesUsed = 0;
  const last: (() => void)[] = []; // drawn over the image

  // overview strip
  for (const s of an.sections ?? []) {
    const x0 = overviewX(s.start, dur, W);
    const x1 = overviewX(s.end, dur, W);
    g.fillStyle = rgba(parseColor(sectionColor(s.kind)), 0.12 + 0.06 * (s.level ?? 3));
    g.fillRect(x0, 3, Math.max(1, x1 - x0), 22);
  }
  const peaks = an.wave?.peak ?? [];
  if (peaks.length) {
    const cols = overviewColumns(peaks, W - 112);
    g.fillStyle = "rgba(255,255,255,0.55)";
    cols.forEach((p, n) => {
      const h = Math.max(0.5, (p / 255) * 20);
      g.fillRect(NAME_W + n, 14 - h / 2, 1, h);
    });
  }
  const vx0 = overviewX(view.start, dur, W);
  const vx1 = overviewX(view.start + view.span, dur, W);
  g.fillStyle = "rgba(255,45,85,0.08)";
  g.fillRect(vx0, 2, Math.max(3, vx1 - vx0), 24);
  g.strokeStyle = "rgba(255,45,85,0.9)";
  g.lineWidth = 1.5;
  g.strokeRect(vx0, 2, Math.max(3, vx1 - vx0), 24);

  // ruler and beat lines
  g.fillStyle = "rgba(255,255,255,0.03)";
  g.fillRect(NAME_W, 30, W - NAME_W, 20);
  g.save();
  g.beginPath();
  g.rect(NAME_W, 0, W - NAME_W, H);
  g.clip();
  const b = beatSpacing(an.beats ?? [], view.span, W);
  const step = barStep(b);
  g.font = `600 10px ${MONO}`;
  g.textBaseline = "middle";
  const beats = an.beats ?? [];
  const [beat0, beat1] = timeRange(beats, view.start - 1, view.start + view.span + 1);
  for (let k = beat0; k < beat1; k++) {
    const beat = beats[k];
    if (beat.t < view.start - 1 || beat.t > view.start + view.span + 1) continue;
    const x = Math.round(X(beat.t));
    if (beat.n === 1) {
      g.fillStyle = "rgba(255,255,255,0.20)";
      g.fillRect(x, 30, 1, H - 30);
      if (((beat.bar % step) + step) % step === 0) {
        g.fillStyle = "#c3c6d6";
        g.fillText(String(beat.bar + 1), x + 3, 40);
      }
    } else if (b > 6) {
      g.fillStyle = "rgba(255,255,255,0.06)";
      g.fillRect(x, 44, 1, H - 44);
    }
  }

  // section bar
  g.font = `800 9px ${SANS}`;
  for (const s of an.sections ?? []) {
    const x0 = Math.max(NAME_W, X(s.start));
    const x1 = Math.min(W, X(s.end));
    if (x1 <= x0) continue;
    g.fillStyle = rgba(parseColor(sectionColor(s.kind)), 0.25 + 0.08 * (s.level ?? 3));
    g.fillRect(x0, 52, x1 - x0 - 1, 12);
    if (x1 - x0 > 40) {
      g.fillStyle = "#ffffff";
      g.fillText(`${t(keyIn(SECTION_TEXT, s.kind, "sec.verse"))} ${"▮".repeat(Math.max(1, s.level ?? 1))}`, x0 + 4, 58);
    }
  }

  // events
  for (const ev of an.events ?? []) {
    const x0 = X(ev.start);
    const w = X(ev.end) - x0;
    if (x0 + w < NAME_W || x0 > W) continue;
    if (ev.kind === "build") {
      const grad = g.createLinearGradient(x0, 0, x0 + Math.max(1, w), 0);
      grad.addColorStop(0, "rgba(255,176,32,0.15)");
      grad.addColorStop(1, "rgba(255,176,32,0.95)");
      g.fillStyle = grad;
      g.fillRect(x0, 61, w, 4);
    } else if (ev.kind === "cut") {
      g.fillStyle = "rgba(0,0,0,0.85)";
      g.fillRect(x0, 51, Math.max(2, w), 14);
      g.fillStyle = "rgba(0,0,0,0.45)";
      g.fillRect(x0, L.waveTop, Math.max(2, w), L.waveH);
      if (w > 14) {
        g.fillStyle = "#ffffff";
        g.fillText("✂", x0 + 3, 58);
      }
    } else if (ev.kind === "fill") {
      g.fillStyle = "#ffd32a";
      g.fillRect(x0, 51, Math.max(2, w), 3);
    }
  }

  // waveform
  const wave = an.wave;
  if (wave?.peak?.length) {
    const cy = L.waveTop + L.waveH / 2;
    const tw = W - NAME_W;
    // One slice per device column: a fill per column costs the canvas more than their pixels.
    const first = Math.round(NAME_W / pxPerColumn);
    const profile = nextProfile().reset(first, Math.round(W / pxPerColumn) - first);
    if (!rgbOfWave || rgbOfWave.length < 3 * profile.cols) rgbOfWave = new Uint8Array(3 * profile.cols);
    const rgb = (profile.rgb = rgbOfWave);
    for (let i = 0; i < tw; i++) {
      const c = waveColumn(wave, view.start + (i / tw) * view.span, view.start + ((i + 1) / tw) * view.span, column);
      if (!c) continue;
      const halfH = Math.max(0.5, (c.peak / 255) * (L.waveH / 2 - 2)) / pxPerColumn;
      const end = Math.min(profile.cols, Math.round((NAME_W + i + 1) / pxPerColumn) - first);
      for (let d = Math.round((NAME_W + i) / pxPerColumn) - first; d < end; d++) {
        profile.add(d, halfH, 1);
        rgb[3 * d] = c.color[0];
        rgb[3 * d + 1] = c.color[1];
        rgb[3 * d + 2] = c.color[2];
      }
    }
    image.add(profile, [255, 255, 255], cy, NAME_W, W, L.waveTop, L.waveTop + L.waveH);
  }
  g.restore();

  // analysis lanes
  L.lanes.forEach((lane, j) => {
    const y = L.lanesTop + j * 14;
    g.fillStyle = "rgba(255,255,255,0.03)";
    g.fillRect(NAME_W, y, W - NAME_W, 12);
    g.fillStyle = "#7d8197";
    g.font = `700 10px ${SANS}`;
    g.fillText("♪ " + t(LANE_TEXT[lane.id]), 8, y + 6);
    g.fillStyle = lane.color;
    const cols = new ColumnReducer(pxPerColumn);
    for (const h of laneHitsIn(an.hits ?? [], lane, view.start, view.start + view.span))
      cols.add(X(h.t), h.v, laneHit(h.v).alpha);
    // Bars that overlap draw column by column, as the presses do.
    const { single, runs } = denseRuns(cols.marks(), 2);
    const bars = diamondProfile(
      runs.flat().map((m) => ({ x: m.x, halfH: laneHit(m.v).h / 2, alpha: m.alpha })),
      1,
      pxPerColumn,
      true,
      nextProfile(),
    );
    image.add(bars, parseColor(lane.color), y + 6, NAME_W, W, y, y + 12);
    for (const grp of fillGroups(single, () => 2)) {
      g.globalAlpha = grp.alpha;
      g.beginPath();
      for (const m of grp.marks) {
        const mh = laneHit(m.v).h;
        g.rect(m.x - 1, y + 6 - mh / 2, 2, mh);
      }
      g.fill();
    }
    g.globalAlpha = 1;
  });

  // pad head
  if (L.head) {
    const y = L.lanesTop + L.lanes.length * 14;
    g.fillStyle = "rgba(255,255,255,0.14)";
    g.fillRect(0, y + 2, W, 1);
    g.fillStyle = "#9aa0b8";
    g.font = `800 8.5px ${SANS}`;
    g.fillText(t("pads.head") + (L.hidden ? " · " + t("pads.hidden", { n: L.hidden }) : ""), 8, y + 8);
  }

  // pad lanes
  for (const lane of L.padLanes) {
    const pad = song.doc.pads[lane.pi];
    const col = parseColor(pad.color);
    const { y, h } = lane;
    const sel = lane.pi === selectedPad;
    g.fillStyle = sel ? rgba(col, 0.12) : "rgba(255,255,255,0.025)";
    g.fillRect(0, y, W, h - 2);
    g.fillStyle = rgba(col, 1);
    g.fillRect(0, y, 3, h - 2);
    g.fillStyle = "rgba(255,255,255,0.07)";
    g.fillRect(3, y + h - 2, 100, 1);
    // A name never reaches into the next lane: smaller in a thin lane, placed to fit in it, and clipped to it.
    const name = laneNameFit(h);
    g.save();
    g.fillStyle = "#f4f5fb";
    g.font = `${sel ? 800 : 700} ${name.px}px ${SANS}`;
    g.textBaseline = "alphabetic";
    g.beginPath();
    g.rect(3, y, NAME_W - 4, h);
    g.clip();
    g.fillText((pad.name || `Pad ${lane.pi + 1}`).slice(0, 15), 8, y + name.baseline);
    g.restore();
    g.save();
    g.beginPath();
    g.rect(NAME_W, y, W - NAME_W, h);
    g.clip();
    const marks = drawPresses(g, song.presses?.[lane.pi] ?? [], pad.swaps, col, y, h, X, view, pxPerColumn);
    g.restore();
    image.add(marks.dense, col, y + h / 2 - 1, NAME_W, W, y, y + h);
    last.push(() => {
      g.save();
      g.beginPath();
      g.rect(NAME_W, y, W - NAME_W, h);
      g.clip();
      marks.draw();
      g.restore();
    });
  }
  image.draw(g);
  for (const f of last) f();
}

let rgbOfWave: Uint8Array | null = null;
const column: WaveColumn = { peak: 0, color: [0, 0, 0] };

// The overview's peaks, kept while the song's peaks and the width stay.
let overview: { peaks: readonly number[]; columns: number; out: number[] } | null = null;
function overviewColumns(peaks: readonly number[], columns: number): number[] {
  if (overview?.peaks !== peaks || overview.columns !== columns)
    overview = { peaks, columns, out: overviewPeaks(peaks, columns) };
  return overview.out;
}

// Profiles reused from one drawing to the next, taken in drawing order.
const profiles: ColumnProfile[] = [];
let profilesUsed = 0;
function nextProfile(): ColumnProfile {
  if (profilesUsed === profiles.length) profiles.push(new ColumnProfile());
  return profiles[profilesUsed++];
}

// The width of one device pixel in the context's units.
function devicePixelPx(g: Ctx): number {
  const scale = typeof g.getTransform === "function" ? g.getTransform().a : 1;
  return scale > 0 ? 1 / scale : 1;
}

// A pad lane's presses, one mark per column: the white underline of presses a
// swap owns, then diamonds gathered into fills. Diamonds that overlap come
// back as column slices, and the manual presses' circles as a drawing to make
// over them.
function drawPresses(
  g: Ctx,
  presses: readonly PressPoint[],
  swaps: Swap[] | undefined,
  col: Rgb,
  y: number,
  h: number,
  X: (t: number) => number,
  view: View,
  pxPerColumn: number,
): { dense: ColumnProfile; draw: () => void } {
  const autos = new ColumnReducer(pxPerColumn);
  const manuals = new ColumnReducer(pxPerColumn);
  const [from, to] = timeRange(presses, view.start, view.start + view.span);
  for (let k = from; k < to; k++) {
    const p = presses[k];
    if (!(p.t >= view.start && p.t <= view.start + view.span)) continue;
    const s = p.s ?? 1;
    (p.manual ? manuals : autos).add(X(p.t), s, markSize(h, s, !!p.manual).alpha, swapIndexAt(swaps, p.t) >= 0);
  }
  const autoMarks = autos.marks();
  const manualMarks = manuals.marks();
  const { w } = markSize(h, 1, false);
  const c = y + h / 2 - 1;
  const owned = [...autoMarks, ...manualMarks].filter((m) => m.flagX !== null);
  if (owned.length) {
    g.fillStyle = "#ffffff";
    g.beginPath();
    for (const [a, b] of mergedSpans(owned.map((m) => [m.flagX! - w + 1, m.flagX! + w - 1])))
      g.rect(a, y + h - 4, b - a, 2);
    g.fill();
  }
  // Diamonds that overlap draw column by column, so a dense lane costs its width.
  const { single, runs } = denseRuns(autoMarks, 2 * w);
  const dense = diamondProfile(
    runs.flat().map((m) => ({ x: m.x, halfH: markSize(h, m.v, false).halfH, alpha: m.alpha })),
    w,
    pxPerColumn,
    false,
    nextProfile(),
  );
  for (const grp of fillGroups(single, () => w + 1)) {
    g.fillStyle = rgba(col, grp.alpha);
    g.beginPath();
    for (const m of grp.marks) {
      const { halfH } = markSize(h, m.v, false);
      g.moveTo(m.x, c - halfH);
      g.lineTo(m.x + w, c);
      g.lineTo(m.x, c + halfH);
      g.lineTo(m.x - w, c);
      g.closePath();
    }
    g.fill();
  }
  const draw = () => {
    for (const m of manualMarks) {
      g.fillStyle = rgba(col, m.alpha);
      g.beginPath();
      g.arc(m.x, c, markSize(h, m.v, true).radius, 0, Math.PI * 2);
      g.fill();
      g.strokeStyle = "#ffffff";
      g.lineWidth = 1.5;
      g.stroke();
    }
  };
  return { dense, draw };
}

export interface Overlay {
  hoverX: number | null;
  grip: number | null; // pad index of the grip under the pointer or being resized
  sel: SelPress[];
  box: { x0: number; y0: number; x1: number; y1: number; mode: "new" | "add" | "sub" } | null;
  drag: { items: SelPress[]; offset: number; snapped: boolean; lead: SelPress } | null;
  pointer: { x: number; y: number } | null;
}

export function drawOverlay(g: Ctx, L: TimelineLayout, view: View, o: Overlay): void {
  const { W } = L;
  const X = (tt: number) => timeToX(tt, view, W);
  const inView = (tt: number) => tt >= view.start && tt <= view.start + view.span;
  g.save();
  for (const s of o.sel) {
    const lane = L.laneOf.get(s.pi);
    if (!lane || !inView(s.t)) continue;
    g.beginPath();
    g.arc(X(s.t), lane.y + lane.h / 2 - 1, Math.max(6.5, Math.min(12, 0.3 * lane.h)), 0, Math.PI * 2);
    g.strokeStyle = "#ffffff";
    g.lineWidth = 2;
    g.shadowColor = "rgba(255,255,255,0.9)";
    g.shadowBlur = 6;
    g.stroke();
  }
  g.shadowBlur = 0;
  if (o.drag) {
    g.setLineDash([3, 2]);
    for (const s of o.drag.items) {
      const lane = L.laneOf.get(s.pi);
      if (!lane) continue;
      const cy = lane.y + lane.h / 2 - 1;
      const nx = X(s.t + o.drag.offset);
      g.beginPath();
      g.moveTo(X(s.t), cy);
      g.lineTo(nx, cy);
      g.strokeStyle = "rgba(255,255,255,0.95)";
      g.lineWidth = 1.5;
      g.stroke();
      g.beginPath();
      g.arc(nx, cy, 5.5, 0, Math.PI * 2);
      g.fillStyle = "rgba(255,255,255,0.25)";
      g.fill();
      g.stroke();
    }
    g.setLineDash([]);
    const lead = o.drag.lead;
    const nx = X(lead.t + o.drag.offset);
    if (nx >= NAME_W && nx <= W) {
      g.fillStyle = "#ffffff";
      g.font = `700 10px ${MONO}`;
      g.textBaseline = "alphabetic";
      g.fillText(
        dragLabel(lead.t + o.drag.offset, o.drag.offset, o.drag.snapped),
        Math.min(W - 150, nx + 8),
        Math.max(60, L.padsTop - 3),
      );
    }
  }
  if (o.box) {
    const x = Math.min(o.box.x0, o.box.x1);
    const y = Math.min(o.box.y0, o.box.y1);
    const w = Math.abs(o.box.x1 - o.box.x0);
    const h = Math.abs(o.box.y1 - o.box.y0);
    const sub = o.box.mode === "sub";
    g.fillStyle = sub ? "rgba(255,70,70,0.10)" : "rgba(255,255,255,0.07)";
    g.fillRect(x, y, w, h);
    g.setLineDash([4, 3]);
    g.lineWidth = 1;
    g.strokeStyle = sub ? "rgba(255,110,110,0.95)" : "rgba(255,255,255,0.85)";
    g.strokeRect(x, y, w, h);
    g.setLineDash([]);
    if (o.box.mode !== "new" && o.pointer) {
      g.font = `800 12px ${SANS}`;
      g.fillStyle = sub ? "#ff8080" : "#ffffff";
      g.textBaseline = "top";
      g.fillText(sub ? "−" : "+", o.pointer.x + 4, o.pointer.y + 2);
    }
  }
  if (o.grip !== null) {
    const lane = L.laneOf.get(o.grip);
    if (lane) {
      g.fillStyle = "rgba(255,255,255,0.75)";
      g.fillRect(3, lane.y + lane.h - 3, 100, 2);
      g.fillStyle = "#ffffff";
      g.font = `700 9px ${MONO}`;
      g.textBaseline = "alphabetic";
      g.fillText("↕", 92, lane.y + lane.h - 7);
    }
  }
  if (o.hoverX !== null && o.hoverX >= NAME_W) {
    g.fillStyle = "rgba(255,255,255,0.12)";
    g.fillRect(Math.round(o.hoverX), 50, 1, L.H - 50);
    const tt = view.start + ((o.hoverX - NAME_W) / (W - NAME_W)) * view.span;
    g.fillStyle = "#c3c6d6";
    g.font = `600 10px ${MONO}`;
    g.textBaseline = "middle";
    g.fillText(clockText(tt), Math.min(W - 60, o.hoverX + 4), 76);
  }
  g.restore();
}
