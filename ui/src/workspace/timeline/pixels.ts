// The static layer's column profiles gathered and drawn as one image at the
// end of the layer: a fill per column, or an image per lane, costs the canvas
// far more than painting the pixels once.
import type { Rgb } from "./lanes";
import { rgba } from "./lanes";
import { MAX_SLICES, profileSlices, sliceGroups, type ColumnProfile } from "./columns";

type Ctx = CanvasRenderingContext2D;

interface Job {
  profile: ColumnProfile;
  rgb: Rgb;
  mid: number; // px
  clip: PixelRect;
}

// The canvas the pixels pass through (none outside a page), and its pixels,
// kept from one drawing to the next.
let scratch: HTMLCanvasElement | null = null;
let pixels: ImageData | null = null;

export class SliceImage {
  private readonly jobs: Job[] = [];
  // `pxPerColumn`: the width of a device pixel in px.
  constructor(private readonly pxPerColumn: number) {}

  // A profile about the row `mid` (px) in colour `rgb`, kept within the rect
  // x0..x1, y0..y1 (px).
  add(profile: ColumnProfile, rgb: Rgb, mid: number, x0: number, x1: number, y0: number, y1: number): void {
    if (!profile.cols) return;
    const pp = this.pxPerColumn;
    const clip = { c0: Math.round(x0 / pp), c1: Math.round(x1 / pp), r0: Math.round(y0 / pp), r1: Math.round(y1 / pp) };
    this.jobs.push({ profile, rgb, mid, clip });
  }

  // Draws every profile added, over what the layer holds.
  draw(g: Ctx): void {
    if (!this.jobs.length) return;
    if (!scratch && typeof document !== "undefined") scratch = document.createElement("canvas");
    const sctx = scratch?.getContext("2d");
    if (!scratch || !sctx) return this.drawAsFills(g);
    const pp = this.pxPerColumn;
    const area = { c0: Infinity, c1: -Infinity, r0: Infinity, r1: -Infinity };
    for (const j of this.jobs) {
      area.c0 = Math.min(area.c0, j.clip.c0);
      area.c1 = Math.max(area.c1, j.clip.c1);
      area.r0 = Math.min(area.r0, j.clip.r0);
      area.r1 = Math.max(area.r1, j.clip.r1);
    }
    if (area.c1 <= area.c0 || area.r1 <= area.r0) return;
    // The scratch canvas and its pixels only grow, so a smaller view takes no
    // new ones: the area widens to their size, clear past the jobs' clips.
    if (scratch.width < area.c1 - area.c0 || scratch.height < area.r1 - area.r0) {
      scratch.width = Math.max(scratch.width, area.c1 - area.c0);
      scratch.height = Math.max(scratch.height, area.r1 - area.r0);
    }
    const cols = scratch.width;
    const rows = scratch.height;
    area.c1 = area.c0 + cols;
    area.r1 = area.r0 + rows;
    if (pixels?.width !== cols || pixels.height !== rows) pixels = sctx.createImageData(cols, rows);
    else pixels.data.fill(0);
    const img = pixels;
    for (const j of this.jobs) paintProfile(img.data, area, j.clip, j.mid / pp, j.profile, j.rgb);
    sctx.putImageData(img, 0, 0);
    g.save();
    g.imageSmoothingEnabled = false;
    g.drawImage(scratch, area.c0 * pp, area.r0 * pp, cols * pp, rows * pp);
    g.restore();
  }

  // The same picture as fills, where no canvas can be made.
  private drawAsFills(g: Ctx): void {
    const pp = this.pxPerColumn;
    for (const j of this.jobs) {
      const slices = profileSlices(j.profile, pp);
      g.save();
      g.beginPath();
      g.rect(j.clip.c0 * pp, j.clip.r0 * pp, (j.clip.c1 - j.clip.c0) * pp, (j.clip.r1 - j.clip.r0) * pp);
      g.clip();
      for (const s of slices.filter((s) => s.rgb)) {
        g.fillStyle = rgba(s.rgb!, s.alpha);
        g.fillRect(s.x, j.mid - s.halfH, s.w, 2 * s.halfH);
      }
      for (const grp of sliceGroups(slices.filter((s) => !s.rgb))) {
        g.fillStyle = rgba(j.rgb, grp.alpha);
        g.beginPath();
        for (const s of grp.slices) g.rect(s.x, j.mid - s.halfH, s.w, 2 * s.halfH);
        g.fill();
      }
      g.restore();
    }
  }
}

// A rect of device pixels: columns c0 ≤ c < c1, rows r0 ≤ r < r1.
export interface PixelRect {
  c0: number;
  c1: number;
  r0: number;
  r1: number;
}

// One pixel's four bytes, packed as the pixel array holds them.
const quad = new Uint8ClampedArray(4);
const quadWord = new Uint32Array(quad.buffer);
// A column's rows where what covers a row may change: each slice's first and
// last rows and those after them, and the column's ends.
const edges = new Float64Array(4 * MAX_SLICES + 2);
const ends = new Float64Array(4);
// A column's slices: half heights and opacities.
const hs = [0, 0, 0];
const as = [0, 0, 0];

// A profile painted into RGBA pixels `px` that cover `area`, within `clip`,
// its slices about the row position `mid` (all in device px). Each pixel
// compounds the slices over it, each at its opacity times the share of the
// pixel it covers, as a fill's anti-aliased edge would. Between a column's
// edges every row has the same cover, so each run of rows takes one pixel.
export function paintProfile(
  px: Uint8ClampedArray,
  area: PixelRect,
  clip: PixelRect,
  mid: number,
  p: ColumnProfile,
  rgb: readonly [number, number, number],
): void {
  const words = new Uint32Array(px.buffer, px.byteOffset, px.length >> 2);
  const cols = area.c1 - area.c0;
  const c0 = Math.max(area.c0, clip.c0, p.col0);
  const c1 = Math.min(area.c1, clip.c1, p.col0 + p.cols);
  const r0 = Math.max(area.r0, clip.r0);
  const r1 = Math.min(area.r1, clip.r1);
  const { halfH, alpha, rest } = p;
  const own = p.rgb;
  // This runs seldom, so mostly unoptimised: a column of one slice (the
  // waveform's, most bars') takes its runs of rows without sorting edges.
  for (let col = c0; col < c1; col++) {
    const i = col - p.col0;
    const base = i * MAX_SLICES;
    if (!(halfH[base] > 0)) continue;
    quad[0] = own ? own[3 * i] : rgb[0];
    quad[1] = own ? own[3 * i + 1] : rgb[1];
    quad[2] = own ? own[3 * i + 2] : rgb[2];
    const first = Math.max(r0, Math.floor(mid - halfH[base]));
    const last = Math.min(r1, Math.ceil(mid + halfH[base]));
    const at0 = col - area.c0 - area.r0 * cols; // the pixel of row 0, as it were
    if (!(halfH[base + 1] > 0)) {
      paintOneSlice(words, at0, cols, first, last, mid, halfH[base], 1 - (1 - alpha[base]) * rest[i]);
      continue;
    }
    paintSlices(words, at0, cols, first, last, mid, p, i);
  }
}

// A column of one slice, `halfH` about `mid`, of opacity `a`, in the colour
// of `quad`, over rows first ≤ row < last: its top row, the rows it wholly
// covers and its bottom row, each pixel as paintProfile works it out.
function paintOneSlice(
  words: Uint32Array,
  at0: number,
  cols: number,
  first: number,
  last: number,
  mid: number,
  halfH: number,
  a: number,
): void {
  const top = mid - halfH;
  const bottom = mid + halfH;
  ends[0] = Math.floor(top) + 1;
  ends[1] = Math.floor(bottom);
  ends[2] = ends[1] + 1;
  ends[3] = last;
  let row = first;
  for (let e = 0; e < 4; e++) {
    const stop = Math.min(ends[e], last);
    if (!(stop > row)) continue;
    const cover = Math.min(row + 1, bottom) - Math.max(row, top);
    quad[3] = Math.round((1 - (cover > 0 ? 1 - a * Math.min(1, cover) : 1)) * 255);
    const word = quadWord[0];
    for (let o = at0 + row * cols, end = at0 + stop * cols; o < end; o += cols) words[o] = word;
    row = stop;
  }
}

// A column of up to MAX_SLICES slices of profile column `i`, in the colour of
// `quad`, over rows first ≤ row < last: each run of rows between the slices'
// edges takes the cover of its first row.
function paintSlices(
  words: Uint32Array,
  at0: number,
  cols: number,
  first: number,
  last: number,
  mid: number,
  p: ColumnProfile,
  i: number,
): void {
  let n = 0;
  while (n < MAX_SLICES && p.halfH[i * MAX_SLICES + n] > 0) n++;
  for (let k = 0; k < n; k++) {
    hs[k] = p.halfH[i * MAX_SLICES + k];
    as[k] = p.sliceAlpha(i, k);
  }
  const m = columnEdges(first, last, mid, hs, n);
  let row = first;
  for (let e = 0; e < m && row < last; e++) {
    const end = Math.min(edges[e], last);
    if (!(end > row)) continue;
    let clear = 1;
    for (let k = 0; k < n; k++) {
      const cover = Math.min(row + 1, mid + hs[k]) - Math.max(row, mid - hs[k]);
      if (cover > 0) clear *= 1 - as[k] * Math.min(1, cover);
    }
    quad[3] = Math.round((1 - clear) * 255);
    const word = quadWord[0];
    for (let o = at0 + row * cols, stop = at0 + end * cols; o < stop; o += cols) words[o] = word;
    row = end;
  }
}

// Fills `edges` with the column's edges in order; returns how many.
function columnEdges(first: number, last: number, mid: number, hs: readonly number[], n: number): number {
  let m = 0;
  edges[m++] = first;
  edges[m++] = last;
  for (let k = 0; k < n; k++) {
    const top = Math.floor(mid - hs[k]);
    const bottom = Math.floor(mid + hs[k]);
    edges[m++] = top;
    edges[m++] = top + 1;
    edges[m++] = bottom;
    edges[m++] = bottom + 1;
  }
  for (let a = 1; a < m; a++)
    for (let b = a; b > 0 && edges[b - 1] > edges[b]; b--) {
      const x = edges[b];
      edges[b] = edges[b - 1];
      edges[b - 1] = x;
    }
  return m;
}
