import { describe, expect, it } from "vitest";
import { runsOver } from "./overflow";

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
