import { afterEach, describe, expect, it, vi } from "vitest";
import { RESUME_WAIT_MS, resumeBounded } from "./resume";

afterEach(() => vi.useRealTimers());

describe("starting the audio output", () => {
  it("gives up when resume never settles", async () => {
    vi.useFakeTimers();
    const never = { state: "suspended", resume: () => new Promise<void>(() => {}) };
    const p = resumeBounded(never);
    const seen = expect(p).rejects.toThrow("audio output did not start");
    await vi.advanceTimersByTimeAsync(RESUME_WAIT_MS);
    await seen;
  });
  it.each([
    ["running", () => Promise.reject(new Error("not called"))],
    ["suspended", () => Promise.resolve()],
  ])("goes on when %s", async (state, resume) => {
    await expect(resumeBounded({ state, resume })).resolves.toBeUndefined();
  });
  it("passes on a refused resume", async () => {
    await expect(
      resumeBounded({ state: "suspended", resume: () => Promise.reject(new Error("denied")) }),
    ).rejects.toThrow("denied");
  });
});
