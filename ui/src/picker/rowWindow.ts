// Which rows of a long list of equal rows are drawn: the ones in view and a
// margin either side, so a scroll by a wheel step never shows an empty band.
export interface RowWindow {
  first: number; // first row drawn
  last: number; // one past the last row drawn
}

// Rows drawn while the list has no height yet (not laid out, or hidden).
export const UNMEASURED_ROWS = 40;

export function rowWindow(
  scrollTopPx: number,
  viewPx: number,
  rowPx: number,
  count: number,
  overscan: number,
): RowWindow {
  if (count <= 0 || rowPx <= 0) return { first: 0, last: 0 };
  const seenPx = viewPx > 0 ? viewPx : UNMEASURED_ROWS * rowPx;
  // A list that just got shorter may report a scroll position past its end.
  const topPx = Math.min(Math.max(0, scrollTopPx), Math.max(0, count * rowPx - seenPx));
  const first = Math.max(0, Math.floor(topPx / rowPx) - overscan);
  const last = Math.min(count, Math.ceil((topPx + seenPx) / rowPx) + overscan);
  return { first: Math.min(first, last), last };
}
