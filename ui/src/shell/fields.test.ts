import { describe, expect, it } from "vitest";
import { clampLatency, clampPort, hostOrDefault, portChoices, readNumber } from "./fields";

describe("settings fields", () => {
  it.each([
    ["12,5", false, 12.5],
    ["2000", false, 2000],
    ["abc", false, null],
    ["", false, null],
    [" 7 ", false, 7],
    ["1,2,3", false, null],
    ["8080.6", true, 8081],
    ["Infinity", false, null],
    ["0x10", false, null],
    ["0b11", false, null],
    ["1e3", false, null],
    ["-4", false, -4],
    [".5", false, 0.5],
    ["7.", false, 7],
    ["1_000", false, null],
  ])("%s → %s", (text, whole, want) => expect(readNumber(text, whole)).toBe(want));
  it("clamps latency and defaults the host", () => {
    expect([clampLatency(2000), clampLatency(-3), clampLatency(12.5)]).toEqual([1000, 0, 12.5]);
    expect([hostOrDefault("  "), hostOrDefault(" 10.0.0.2 ")]).toEqual(["127.0.0.1", "10.0.0.2"]);
    expect([clampPort(70000), clampPort(-1), clampPort(8080.4)]).toEqual([65535, 0, 8080]);
  });
  it.each([
    [false, ["", "A"]],
    [true, ["", "Tavrik", "A"]],
  ])("ports on windows=%s", (win, want) => expect(portChoices(["Tavrik", "A"], win)).toEqual(want));
});
