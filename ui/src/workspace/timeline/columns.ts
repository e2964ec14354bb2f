// Marks reduced to what the canvas can show: one mark per pixel column, and
// the marks of one colour gathered into few fills, so that drawing a lane
// costs about the canvas width however long the song is.

// A column's mark: drawn at `x` with the size of its strongest entry `v`, and
// the opacity all its entries give together where they overlap.
export interface ColumnMark {
  x: number;
  v: number;
  alpha: number;
  n: number;
  flagX: number | null; // x of the first flagged entry in the column
}

// Entries with a position in px, a strength and an opacity, reduced by
// column; `pxPerColumn` is the width of a device pixel in px. Opacities
// compound as stacked fills of one colour do: 1 − Π(1 − aᵢ).
export class ColumnReducer {
  private readonly byColumn = new Map<number, ColumnMark>();
  constructor(private readonly pxPerColumn = 1) {}

  add(x: number, v: number, alpha: number, flag = false): void {
    const col = Math.floor(x / this.pxPerColumn);
    const a = Math.min(1, Math.max(0, alpha));
    const m = this.byColumn.get(col);
    if (!m) {
      this.byColumn.set(col, { x, v, alpha: a, n: 1, flagX: flag ? x : null });
      return;
    }
    if (v > m.v) {
      m.v = v;
      m.x = x;
    }
    m.alpha = 1 - (1 - m.alpha) * (1 - a);
    m.n++;
    if (flag && m.flagX === null) m.flagX = x;
  }

  // The marks from left to right.
  marks(): ColumnMark[] {
    return [...this.byColumn.entries()].sort((p, q) => p[0] - q[0]).map((e) => e[1]);
  }
}

// Opacity steps of one fill: the canvas keeps 8 bits of alpha.
const ALPHA_STEPS = 255;

// Marks (left to right) in groups that each take one fill of one opacity (that
// of the group's first mark; the others differ by less than a step).
// Marks of one colour may be drawn in any order, but overlapping ones must
// stay separate fills for their opacities to compound, so a group never holds
// two marks closer than their half widths allow, except opaque ones.
export function fillGroups<M extends { x: number; alpha: number }>(
  marks: readonly M[],
  halfWidthPx: (m: M) => number,
): { alpha: number; marks: M[] }[] {
  const layerEnds: number[] = [];
  const groups = new Map<string, { alpha: number; marks: M[] }>();
  for (const m of marks) {
    const step = Math.round(m.alpha * ALPHA_STEPS);
    const hw = halfWidthPx(m);
    let layer = 0;
    if (step < ALPHA_STEPS) {
      while (layer < layerEnds.length && layerEnds[layer] > m.x - hw) layer++;
      layerEnds[layer] = m.x + hw;
    }
    const key = `${layer}|${step}`;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { alpha: m.alpha, marks: [] }));
    g.marks.push(m);
  }
  return [...groups.values()];
}

// A diamond mark: centre `x` in px, half height and opacity.
export interface Diamond {
  x: number;
  halfH: number;
  alpha: number;
}

// One slice of a column drawn as a rect: left edge `x` and width `w` in px,
// `halfH` above and below the lane's middle; `layer` counts from the outer
// slice in, so that slices of one layer never overlap.
export interface ColumnSlice {
  x: number;
  w: number;
  halfH: number;
  alpha: number;
  layer: number;
  rgb?: readonly [number, number, number]; // when not the lane's colour
}

// Slices drawn per column at most: more diamonds under one column merge into
// the innermost slice, which by then is nearly opaque.
export const MAX_SLICES = 3;

// Up to MAX_SLICES nested slices for each device column `col0 + i`, outer
// first: `halfH` in device px (0: none), with its opacity, and where set, the
// column's own colour.
export class ColumnProfile {
  halfH = new Float64Array(0);
  alpha = new Float64Array(0);
  rest = new Float64Array(0); // 1 − opacity of the diamonds merged into the innermost slice
  rgb: Uint8Array | null = null;
  col0 = 0;
  cols = 0;
  constructor(col0 = 0, cols = 0) {
    this.reset(col0, cols);
  }

  // Empty again, for columns col0 .. col0 + cols − 1; the arrays are kept
  // where large enough, since a drawing every frame would allocate them anew.
  reset(col0: number, cols: number): this {
    this.col0 = col0;
    this.cols = Math.max(0, cols);
    if (this.rest.length < this.cols) {
      this.halfH = new Float64Array(this.cols * MAX_SLICES);
      this.alpha = new Float64Array(this.cols * MAX_SLICES);
      this.rest = new Float64Array(this.cols);
    }
    this.halfH.fill(0, 0, this.cols * MAX_SLICES);
    this.rest.fill(1, 0, this.cols);
    this.rgb = null;
    return this;
  }

  // One more slice over column i; the shortest beyond MAX_SLICES merges inward.
  add(i: number, halfH: number, alpha: number): void {
    const base = i * MAX_SLICES;
    let h = halfH;
    let a = alpha;
    for (let k = 0; k < MAX_SLICES; k++) {
      if (this.halfH[base + k] >= h) continue;
      const hk = this.halfH[base + k];
      const ak = this.alpha[base + k];
      this.halfH[base + k] = h;
      this.alpha[base + k] = a;
      h = hk;
      a = ak;
      if (h === 0) return;
    }
    this.rest[i] *= 1 - a;
  }

  // The opacity of slice k of column i, the innermost taking the merged ones too.
  sliceAlpha(i: number, k: number): number {
    const a = this.alpha[i * MAX_SLICES + k];
    const inner = k === MAX_SLICES - 1 || this.halfH[i * MAX_SLICES + k + 1] === 0;
    return inner ? 1 - (1 - a) * this.rest[i] : a;
  }
}

// Diamonds (left to right, each `halfW` px to either side of its centre) that
// overlap so densely that drawing each would cost more than the columns they
// cover: each device-pixel column instead gets the slices of the diamonds over
// its centre, nested from the tallest in. Nested slices of one colour compound
// as the diamonds do, so the picture is theirs, sampled once per column.
// `flat` marks are bars instead: as tall all across their width.
// `into` is a profile to reuse.
export function diamondProfile(
  diamonds: readonly Diamond[],
  halfW: number,
  pxPerColumn: number,
  flat = false,
  into = new ColumnProfile(),
): ColumnProfile {
  if (!diamonds.length || halfW <= 0 || pxPerColumn <= 0) return into.reset(0, 0);
  const first = Math.floor((diamonds[0].x - halfW) / pxPerColumn);
  const last = Math.floor((diamonds[diamonds.length - 1].x + halfW) / pxPerColumn);
  const p = into.reset(first, last - first + 1);
  for (const d of diamonds) {
    if (!(d.alpha > 0)) continue;
    const c1 = Math.floor((d.x + halfW) / pxPerColumn);
    for (let c = Math.floor((d.x - halfW) / pxPerColumn); c <= c1; c++) {
      const dx = Math.abs((c + 0.5) * pxPerColumn - d.x);
      if (dx >= halfW) continue;
      const hh = (flat ? d.halfH : d.halfH * (1 - dx / halfW)) / pxPerColumn;
      if (hh > 0) p.add(c - first, hh, d.alpha);
    }
  }
  return p;
}

// A profile's slices in px, column by column, outer first.
export function profileSlices(p: ColumnProfile, pxPerColumn: number): ColumnSlice[] {
  const out: ColumnSlice[] = [];
  for (let i = 0; i < p.cols; i++) {
    const rgb = p.rgb ? ([p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]] as const) : undefined;
    for (let k = 0; k < MAX_SLICES && p.halfH[i * MAX_SLICES + k] > 0; k++) {
      const x = (p.col0 + i) * pxPerColumn;
      out.push({
        x,
        w: pxPerColumn,
        halfH: p.halfH[i * MAX_SLICES + k] * pxPerColumn,
        alpha: p.sliceAlpha(i, k),
        layer: k,
        ...(rgb ? { rgb } : {}),
      });
    }
  }
  return out;
}

export const diamondColumns = (
  diamonds: readonly Diamond[],
  halfW: number,
  pxPerColumn: number,
  flat = false,
): ColumnSlice[] => profileSlices(diamondProfile(diamonds, halfW, pxPerColumn, flat), pxPerColumn);

// Marks (left to right) split into runs where each lies closer than `gapPx`
// to the next: single marks stay alone, the rest are dense runs.
export function denseRuns<M extends { x: number }>(marks: readonly M[], gapPx: number): { single: M[]; runs: M[][] } {
  const single: M[] = [];
  const runs: M[][] = [];
  let run: M[] = [];
  const close = () => {
    if (run.length === 1) single.push(run[0]);
    else if (run.length > 1) runs.push(run);
    run = [];
  };
  for (const m of marks) {
    if (run.length && m.x - run[run.length - 1].x >= gapPx) close();
    run.push(m);
  }
  close();
  return { single, runs };
}

// Column slices in groups that each take one fill: one layer, one opacity step
// (opaque slices may share a fill whatever their layer).
export function sliceGroups(slices: readonly ColumnSlice[]): { alpha: number; slices: ColumnSlice[] }[] {
  const groups = new Map<number, { alpha: number; slices: ColumnSlice[] }>();
  for (const s of slices) {
    const step = Math.round(Math.min(1, Math.max(0, s.alpha)) * ALPHA_STEPS);
    const key = step === ALPHA_STEPS ? -1 : s.layer * (ALPHA_STEPS + 1) + step;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { alpha: s.alpha, slices: [] }));
    g.slices.push(s);
  }
  return [...groups.values()];
}

// Spans [x0, x1) of px, sorted and merged where they overlap or touch.
export function mergedSpans(spans: readonly (readonly [number, number])[]): [number, number][] {
  const sorted = [...spans].sort((p, q) => p[0] - q[0]);
  const out: [number, number][] = [];
  for (const [a, b] of sorted) {
    const top = out[out.length - 1];
    if (top && a <= top[1]) top[1] = Math.max(top[1], b);
    else out.push([a, b]);
  }
  return out;
}
