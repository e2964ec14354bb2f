import { describe, expect, it } from "vitest";
import type { Pad } from "../../types";
import * as C from "./clicks";
import * as H from "./heard";
import * as S from "./solo";

const pad = (source: string, enabled = true): Pad =>
  ({
    id: source,
    name: source,
    color: "#ffffff",
    enabled,
    rule: { source },
    mode: "trigger",
    targets: [],
    swaps: [],
  }) as Pad;

describe("voices", () => {
  it.each([
    ["kick", false, 160, "sine"],
    ["kick", true, 1500, "square"], // hand-placed press of a kick pad
    ["manual", true, 1500, "square"],
    ["nonsense", false, 1500, "square"],
    ["drop", false, 880, "sawtooth"],
  ])("%s manual=%s", (src, manual, f, wave) => {
    const v = C.voiceFor(src, manual);
    expect([v.f, v.wave]).toEqual([f, wave]);
  });
  it.each([
    ["kick", 1, true, 0.77],
    ["kick", undefined, false, 0.55],
    ["kick", 0, false, 0.3025],
    ["hat", 1, true, 0.126],
  ])("level %s s=%s loud=%s", (src, s, loud, want) =>
    expect(C.clickLevel(C.VOICES[src], s, loud)).toBeCloseTo(want, 9),
  );
  it("level is capped at 0.9", () => expect(C.clickLevel({ ...C.VOICES.kick, gain: 2 }, 1, true)).toBe(0.9));
});

describe("scheduler", () => {
  it.each([
    [1, 0.9, { from: 0.99, horizon: 1.25 }], // a late tick skips the gap
    [1, 1.2, { from: 1.2, horizon: 1.25 }],
  ])("window at %d after %d", (now, to, want) => expect(C.clickWindow(now, to)).toEqual(want));

  it("each press once, in (from, horizon], enabled pads only, loud for the selected pad", () => {
    const pads = [pad("kick"), pad("hat", false), pad("bar")];
    const presses = [[{ t: 1 }, { t: 1.1, s: 0 }, { t: 1.3 }], [{ t: 1.1 }], [{ t: 1.05, manual: true }]];
    const clicks = C.clicksIn(pads, presses, 0, { from: 1, horizon: 1.25 });
    expect(clicks.map((c) => [c.pad, c.t, c.voice.f])).toEqual([
      [0, 1.1, 160],
      [2, 1.05, 1500],
    ]);
    expect(clicks[0].level).toBeCloseTo(0.55 * 0.55 * 1.4, 9);
    const next = C.clicksIn(pads, presses, 0, { from: 1.25, horizon: 1.5 });
    expect(next.map((c) => c.t)).toEqual([1.3]);
  });

  it.each([
    [[], 1, 0],
    [[{ t: 1 }], 1, 1],
    [[{ t: 1 }, { t: 2 }, { t: 3 }], 1.5, 1],
    [[{ t: 1 }, { t: 2 }, { t: 3 }], 0, 0],
    [[{ t: 1 }, { t: 2 }, { t: 3 }], 3, 3],
  ])("binary search %#", (list, from, want) => expect(C.firstAfter(list, from)).toBe(want));

  it.each([
    [1.0, 1.05, true], // the bar's press at 1.05
    [1.06, 1.09, false],
    [1.06, 1.1, false], // the hat's press at 1.1 is off
    [1.25, 1.3, true],
    [1.3, 9, false],
  ])("a press of an enabled pad in (%d, %d]: %s", (from, to, want) => {
    const pads = [pad("kick"), pad("hat", false), pad("bar")];
    const presses = [[{ t: 1 }, { t: 1.3 }], [{ t: 1.1 }], [{ t: 1.05 }]];
    expect(C.pressWithin(pads, presses, from, to)).toBe(want);
  });
});

describe("start offset", () => {
  it.each([
    [29.9, 30, 0], // 0.1 s before the end starts from 0
    [29.74, 30, 29.74],
    [-3, 30, 0],
    [null, 30, 0],
    [5, 0.04, 0],
  ])("start at %s of %d", (t, d, want) => expect(C.startOffset(t, d)).toBeCloseTo(want, 9));
});

describe("solo", () => {
  const pads = [pad("kick"), pad("bass"), pad("clap"), pad("vocal", false), pad("accent")];
  it("follow pads hears the stems of enabled pads in stem order", () => {
    expect(S.heardStems(undefined, pads, ["other"])).toEqual(["kick", "snare", "bass"]);
    expect(S.heardStems(false, pads, ["other", "kick"])).toEqual(["kick", "other"]);
  });
  it("a hand choice starts from what following gave", () => {
    const heard = S.heardStems(true, [pad("kick"), pad("bass")], []);
    expect(S.toggledSolo(heard, "vocals")).toEqual(["kick", "bass", "vocals"]);
    expect(S.toggledSolo(heard, "kick")).toEqual(["bass"]);
  });
  it.each([
    [["kick"], true, 0, [1, 0, 0, 0, 0, 0]],
    [["kick", "bass"], true, 0, [1, 0, 0, 1, 0, 0]],
    [["kick"], false, 1, [0, 0, 0, 0, 0, 0]],
    [[], true, 1, [0, 0, 0, 0, 0, 0]],
  ])("gains %#", (heard, playing, music, stems) => expect(S.soloGains(heard, playing)).toEqual({ music, stems }));
  it.each([
    [{ state: "queued", progress: 0 }, [], undefined, "queued"],
    [{ state: "working", progress: 0.5 }, ["kick"], undefined, "working"],
    [{ state: "ready", progress: 1 }, ["kick"], ["kick"], "heard"],
    [{ state: "ready", progress: 1 }, ["kick"], [], "ready"],
    [{ state: "ready", progress: 1 }, [], [], "readyIdle"],
    [{ state: "error", progress: 0, error: "no model" }, [], [], "noModel"],
    [{ state: "none", progress: 0, error: "boom" }, [], [], "error"],
    [{ state: "none", progress: 0 }, ["kick"], [], "make"],
    [undefined, [], [], "none"],
  ])("state %#", (job, heard, now, kind) => expect(S.soloState(job, heard, now).kind).toBe(kind));
  it.each([
    [["kick"], { kind: "loadError", e: "no stems file" }],
    [[], { kind: "readyIdle" }],
  ])("a split whose audio did not load %#", (heard, want) =>
    expect(S.soloState({ state: "ready", progress: 1 }, heard, [], "no stems file")).toEqual(want),
  );
  it("needs stems unless ready, queued or working", () => {
    expect(
      ["ready", "queued", "working", "none", "error"].map((state) => S.needsStems({ state, progress: 0 })),
    ).toEqual([false, false, false, true, true]);
  });
});

describe("heard position", () => {
  it.each([
    // stamp, now ms, currentTime, latency → heard context time
    [{ contextTime: 10, performanceTime: 5000 }, 5020, 10.05, 0.03, 10.02],
    [{ contextTime: 0, performanceTime: 0 }, 5020, 10.05, 0.03, 10.02],
    [null, 100, 1, 0.015, 0.985],
    [{}, 100, 1, 0, 1],
  ])("%j at %s ms", (ts, now, cur, lat, want) => expect(H.heardContextTime(ts, now, cur, lat)).toBeCloseTo(want, 9));
  it("finds the moment a later context time is heard", () => {
    expect(H.heardAtMs({ contextTime: 10, performanceTime: 5000 }, 10.5, 5020, 10.06, 0.03)).toBeCloseTo(5500, 6);
    expect(H.heardAtMs(null, 2, 100, 1.9, 0.1)).toBeCloseTo(300, 6);
  });
});
