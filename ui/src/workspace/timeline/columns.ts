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
export function fillGroups<M extends { x: number; alpha: number }>(marks: readonly M[], halfWidthPx: (m: M) => number): { alpha: number; marks: M[] }[] {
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
