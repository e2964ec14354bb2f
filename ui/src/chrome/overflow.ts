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

// Marks each row now and whenever it or a part of it changes size or it
// scrolls; answers the function that stops it.
export function markOverflow(rows: readonly HTMLElement[]): () => void {
  const mark = (el: HTMLElement) => {
    const more = runsOver(el) ? "1" : "";
    if ((el.dataset.more ?? "") !== more) el.dataset.more = more;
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
