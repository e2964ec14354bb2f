// Rows that give way and scroll say so: a row whose content runs past its
// box gets `data-more="1"`, which the style sheet draws at its foot. Scroll
// bars are no sign: overlay scroll bars show only while a row is scrolled.
export interface ScrollBox {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

// Whether content lies below what the box shows (a pixel of rounding aside).
export const runsOver = (b: ScrollBox): boolean => b.scrollTop + b.clientHeight < b.scrollHeight - 1;

// The cover at the foot of a row that runs over, in the row's content px:
// from the top of the highest control of a later line that the foot cuts, so
// that no sliver of that line shows above it; none (height 0) when the foot
// cuts nothing but the first line, which stays in view whole or not at all.
export interface Span {
  top: number;
  height: number;
}
export function shadeSpan(b: Pick<ScrollBox, "scrollTop" | "clientHeight">, controls: readonly Span[]): Span {
  const foot = b.scrollTop + b.clientHeight;
  // A control of a later line starts below the first line's shortest control ends.
  const firstLineEnd = Math.min(...controls.map((c) => c.top + c.height));
  let top = foot;
  for (const c of controls)
    if (c.top >= firstLineEnd - 0.5 && c.top > b.scrollTop && c.top < foot && c.top + c.height > foot + 0.5)
      top = Math.min(top, c.top);
  return { top, height: foot - top };
}

// The controls of a row: its children, and those of the groups it is made of.
const controlsOf = (row: HTMLElement): HTMLElement[] =>
  (Array.from(row.children) as HTMLElement[]).flatMap((c) =>
    c.classList.contains("ws-head-part") ? (Array.from(c.children) as HTMLElement[]) : [c],
  );

// Places the row's cover (see the style sheet) in its layout px, unzoomed.
function placeShade(el: HTMLElement): void {
  const spans = controlsOf(el).map((c) => ({ top: c.offsetTop, height: c.offsetHeight }));
  const s = shadeSpan(el, spans);
  el.style.setProperty("--shade-top", `${s.top}px`);
  el.style.setProperty("--shade-h", `${s.height}px`);
}

// Marks each row now and whenever it or a part of it changes size or it
// scrolls; answers the function that stops it.
export function markOverflow(rows: readonly HTMLElement[]): () => void {
  const mark = (el: HTMLElement) => {
    const more = runsOver(el) ? "1" : "";
    if ((el.dataset.more ?? "") !== more) el.dataset.more = more;
    if (more) placeShade(el);
  };
  const markAll = () => rows.forEach(mark);
  const ro = new ResizeObserver(markAll);
  const mo = new MutationObserver(markAll);
  for (const r of rows) {
    ro.observe(r);
    for (const part of Array.from(r.children)) ro.observe(part);
    mo.observe(r, { childList: true, subtree: true });
    r.addEventListener("scroll", markAll, { passive: true });
  }
  markAll();
  return () => {
    ro.disconnect();
    mo.disconnect();
    for (const r of rows) r.removeEventListener("scroll", markAll);
  };
}
