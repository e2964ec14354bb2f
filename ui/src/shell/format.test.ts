import { describe, expect, it } from "vitest";
import { baseName, formatBpm, formatDuration, formatLate, formatTimecode, highChannelKey } from "./format";

describe("format", () => {
  it.each([
    [0, "–:––"],
    [null, "–:––"],
    [187, "3:07"],
    [59.9, "0:59"],
    [30, "0:30"],
    [3600, "60:00"],
  ])("duration %s", (s, want) => expect(formatDuration(s as number)).toBe(want));
  it.each([
    [62 * 30 + 15, 30, "00:01:02:15"],
    [29, 29.97, "00:00:00:29"],
    [30, 29.97, "00:00:01:00"],
    [45, 0, "00:00:01:15"],
    [-5, 25, "00:00:00:00"],
    [3600 * 25 + 24.9, 25, "01:00:00:24"],
  ])("timecode %s at %s", (f, fps, want) => expect(formatTimecode(f, fps)).toBe(want));
  it.each([
    [0.04, "+0.0ms"],
    [-2, "-2.0ms"],
    [1.23, "+1.2ms"],
    [0, "+0.0ms"],
  ])("late %s", (ms, want) => expect(formatLate(ms)).toBe(want));
  it.each([
    ["n:10:36", true],
    ["n:16:1", true],
    ["n:17:1", false],
    ["n:1:36", false],
    ["", false],
  ])("channel key %s", (k, want) => expect(highChannelKey(k)).toBe(want));
  it("bpm and names", () => {
    expect([formatBpm(128), formatBpm(null)]).toEqual(["128.00 BPM", "— BPM"]);
    expect([baseName("/a/b/c.tavrik"), baseName("C:\\x\\y.tavrik"), baseName("z")]).toEqual([
      "c.tavrik",
      "y.tavrik",
      "z",
    ]);
  });
});
