// The top bar's label fit: the first level (0 to 4) at which neither the bar
// nor a visible chip of its middle group is wider than its box by more than
// 1.5 px. The style sheet hides by `data-fit`: the folder, then the long
// labels, then the transport word, last every label (the dots, the transport
// sign and the timecode stay, each chip keeping its title).
const SLACK_PX = 1.5;
export const TOP_FIT_LEVEL = 4;

export function overflows(widths: { scroll: number; client: number }[]): boolean {
  return widths.some((w) => w.scroll - w.client > SLACK_PX);
}

export function fitLevel(bar: HTMLElement, middle: HTMLElement): number {
  const measure = () =>
    [bar, middle, ...middle.querySelectorAll<HTMLElement>(".chip")]
      .filter((el) => el.offsetParent !== null || el === bar)
      .map((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
  const before = bar.dataset.fit;
  try {
    for (let level = 0; level < TOP_FIT_LEVEL; level++) {
      bar.dataset.fit = String(level);
      if (!overflows(measure())) return level;
    }
    return TOP_FIT_LEVEL;
  } finally {
    bar.dataset.fit = before ?? "0";
  }
}
