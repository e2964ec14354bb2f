import { describe, expect, it } from "vitest";
import { runsOver, shadeSpan } from "./overflow";

describe("a row that runs over", () => {
  it.each([
    ["content fits", 0, 34, 34, false],
    ["a pixel of rounding", 0, 34, 35, false],
    ["a second line below", 0, 34, 66, true],
    ["scrolled to its foot", 32, 34, 66, false],
    ["scrolled part way", 10, 34, 66, true],
  ])("%s", (_, scrollTop, clientHeight, scrollHeight, want) =>
    expect(runsOver({ scrollTop, clientHeight, scrollHeight })).toBe(want),
  );
});

describe("the cover at a cut row's foot", () => {
  // A 34 px box: a first line at 4..34 px, and below it controls of the line the foot cuts.
  const first = { top: 4, height: 26 };
  it.each([
    ["nothing cut", 0, [first], { top: 34, height: 0 }],
    [
      "the first line cut alone stays",
      0,
      [
        { top: 4, height: 40 },
        { top: 10, height: 20 },
      ],
      { top: 34, height: 0 },
    ],
    ["a chip of the second line cut 4 px down", 0, [first, { top: 30, height: 30 }], { top: 30, height: 4 }],
    ["the highest cut first", 0, [first, { top: 32, height: 20 }, { top: 31, height: 30 }], { top: 31, height: 3 }],
    ["a control wholly below", 0, [first, { top: 40, height: 30 }], { top: 34, height: 0 }],
    [
      "scrolled: cut by the foot in view",
      32,
      [first, { top: 36, height: 30 }, { top: 60, height: 30 }],
      { top: 60, height: 6 },
    ],
  ])("%s", (_, scrollTop, controls, want) =>
    expect(shadeSpan({ scrollTop, clientHeight: 34 }, controls)).toEqual(want),
  );
});
