// The static layer's column profiles gathered and drawn as one image at the
// end of the layer: a fill per column, or an image per lane, costs the canvas
// far more than painting the pixels once.
import type { Rgb } from "./lanes";
import { rgba } from "./lanes";
import { paintProfile, profileSlices, sliceGroups, type ColumnProfile, type PixelRect } from "./columns";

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
    const cols = area.c1 - area.c0;
    const rows = area.r1 - area.r0;
    if (cols <= 0 || rows <= 0) return;
    if (scratch.width !== cols || scratch.height !== rows) {
      scratch.width = cols;
      scratch.height = rows;
    }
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
