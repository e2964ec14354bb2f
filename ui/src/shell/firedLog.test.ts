import { afterEach, describe, expect, it, vi } from "vitest";
import type { EngineSnapshot, FiredPress } from "../types";
import { appStore, initialState } from "../store";
import { flushFired, onFired, withFired } from "./firedLog";

const rec = (ms: number) => ({ ms }) as FiredPress;
const mss = (log: FiredPress[]) => log.map((r) => r.ms);
const range = (from: number, n: number) => Array.from({ length: n }, (_, i) => rec(from + i));

describe("the press log", () => {
  it.each([
    ["one batch, newest first", [], 0, [[rec(1), rec(2)]], [2, 1], 2],
    ["batches in arrival order over the log", [rec(0)], 0, [[rec(1)], [rec(2), rec(3)]], [3, 2, 1, 0], 3],
    ["counts past the snapshot's count", [], 10, [[rec(1), rec(2)]], [2, 1], 12],
    [
      "keeps the newest 200 of one batch",
      [rec(0)],
      0,
      [range(100, 250)],
      range(150, 200)
        .reverse()
        .map((r) => r.ms),
      250,
    ],
    [
      "keeps the newest 200 of many batches",
      [],
      0,
      range(1, 300).map((r) => [r]),
      range(101, 200)
        .reverse()
        .map((r) => r.ms),
      300,
    ],
  ] as [string, FiredPress[], number, FiredPress[][], number[], number][])(
    "%s",
    (_, log, snap, batches, want, fired) => {
      const got = withFired({ log, fired: 0 }, snap, batches);
      expect(mss(got.log)).toEqual(want);
      expect(got.fired).toBe(fired);
    },
  );
});

describe("a burst of fired events", () => {
  afterEach(() => vi.useRealTimers());
  it("is taken in one store update", () => {
    vi.useFakeTimers();
    appStore.setState({ ...initialState(), s: { fired: 10 } as EngineSnapshot });
    const updates = vi.fn();
    const stop = appStore.subscribe(updates);
    for (let i = 0; i < 500; i++) onFired([rec(2 * i), rec(2 * i + 1)]);
    onFired([]);
    expect(updates).not.toHaveBeenCalled();
    vi.runAllTimers();
    stop();
    expect(updates).toHaveBeenCalledTimes(1);
    expect(appStore.getState().log.length).toBe(200);
    expect(appStore.getState().log[0].ms).toBe(999);
    expect(appStore.getState().fired).toBe(1010);
    flushFired();
    expect(appStore.getState().fired).toBe(1010);
  });
});
