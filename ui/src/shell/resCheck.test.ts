import { afterEach, describe, expect, it, vi } from "vitest";
import {
  POLL_MS,
  canOpenReport,
  firstStatus,
  followCheck,
  readStatus,
  startedStatus,
  statusLine,
  type CheckStatus,
} from "./resCheck";

afterEach(() => vi.useRealTimers());

const REPORT = "/home/u/Desktop/Tavrik-KIEM-TRA-RESOLUME-20261215-160000.txt";
const status = (o: Partial<CheckStatus> = {}): CheckStatus => ({
  running: true,
  report: REPORT,
  progress: "",
  secs: 0,
  summary: "",
  rc: null,
  errors: [],
  problem: "",
  ...o,
});
const ended = (rc: number, o: Partial<CheckStatus> = {}) => status({ running: false, rc, ...o });

describe("check status rules", () => {
  it.each([
    ["never started", { running: false }, null],
    ["no running flag", { report: REPORT }, null],
    ["not an object", "oops", null],
    [
      "an earlier check",
      { running: false, rc: 0, report: REPORT, summary: "KẾT QUẢ (3 s)" },
      ended(0, { summary: "KẾT QUẢ (3 s)" }),
    ],
    [
      "one running",
      { running: true, rc: null, report: REPORT, secs: 4, progress: "… 10/20" },
      status({ secs: 4, progress: "… 10/20" }),
    ],
  ])("first read: %s", (_, answer, want) => expect(firstStatus(answer)).toEqual(want));

  it("a poll answer replaces the status even without a report", () => {
    expect(readStatus({ running: false, rc: 2, errors: ["a", 3, "b"] })).toEqual({
      ...ended(2, { errors: ["a", "b"] }),
      report: "",
    });
  });

  it.each([
    ["ok", { ok: true, report: REPORT, host: "127.0.0.1", osc: 7000, rest: 8080 }, status()],
    ["running", { ok: false, error: "running" }, { ...ended(0, { problem: "running" }), rc: null, report: "" }],
    ["no error text", { ok: false }, { ...ended(0, { problem: "?" }), rc: null, report: "" }],
    ["unhosted", null, { ...ended(0, { problem: "?" }), rc: null, report: "" }],
  ])("start answered %s", (_, answer, want) => expect(startedStatus(answer)).toEqual(want));

  it.each([
    ["nothing yet", null, null],
    ["never shown when idle and quiet", ended(0, { rc: null }), null],
    ["running", status({ progress: "… 10/40", secs: 7 }), { text: "Đang kiểm… 10/40 (7 s)", tone: "", errors: [] }],
    ["running, no progress yet", status({ progress: "", secs: 0 }), { text: "Đang kiểm… (0 s)", tone: "", errors: [] }],
    [
      "running, plain progress",
      status({ progress: "10/40 ", secs: 2 }),
      { text: "Đang kiểm… 10/40 (2 s)", tone: "", errors: [] },
    ],
    ["passed", ended(0, { summary: "KẾT QUẢ ok" }), { text: "KẾT QUẢ ok", tone: "ok", errors: [] }],
    [
      "failed, errors capped at 8",
      ended(1, { summary: "KẾT QUẢ x", errors: "abcdefghij".split("") }),
      { text: "KẾT QUẢ x", tone: "err", errors: "abcdefgh".split("") },
    ],
    [
      "no composition",
      ended(2, { problem: "✘ Không đọc được composition" }),
      { text: "✘ Không đọc được composition", tone: "err", errors: [] },
    ],
    ["stopped", ended(0, { rc: null, problem: "Đã dừng." }), { text: "Đã dừng.", tone: "", errors: [] }],
  ])("status line: %s", (_, s, want) => expect(statusLine(s, "Đang kiểm…")).toEqual(want));

  it.each([
    [ended(0), true],
    [ended(1), true],
    [status(), false],
    [ended(0, { rc: null }), false],
    [ended(0, { report: "" }), false],
  ])("report button %#", (s, want) => expect(canOpenReport(s)).toBe(want));
});

// A scripted engine: each status call takes the next answer; a function answer
// is called, a thrown one rejects.
function engine(answers: unknown[]) {
  const calls: string[] = [];
  const cmds = {
    status: vi.fn(async () => {
      calls.push("status");
      const a = answers.shift();
      if (a instanceof Error) throw a;
      return typeof a === "function" ? a() : a;
    }),
    start: vi.fn(async (all: boolean) => (calls.push(`start ${all}`), { ok: true, report: REPORT })),
    stop: vi.fn(async () => (calls.push("stop"), { ok: true })),
  };
  const seen: CheckStatus[] = [];
  const f = followCheck(cmds, (s) => seen.push(s));
  return { cmds, calls, seen, f, last: () => seen[seen.length - 1] };
}

describe("following the check", () => {
  it("polls every second while running and stops when it has ended", async () => {
    vi.useFakeTimers();
    const e = engine([
      { running: false },
      status({ progress: "… 10/30", secs: 1 }),
      new Error("busy"),
      ended(0, { summary: "KẾT QUẢ" }),
    ]);
    await e.f.load();
    expect(e.seen).toEqual([]);
    await e.f.start(true);
    expect(e.last()).toEqual(status());
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(e.last().progress).toBe("… 10/30");
    await vi.advanceTimersByTimeAsync(POLL_MS); // the failed read leaves what was shown
    expect(e.last().progress).toBe("… 10/30");
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(e.last()).toEqual(ended(0, { summary: "KẾT QUẢ" }));
    await vi.advanceTimersByTimeAsync(5 * POLL_MS);
    expect(e.calls).toEqual(["status", "start true", "status", "status", "status"]);
  });

  it("resumes polling a check that was already running when shown", async () => {
    vi.useFakeTimers();
    const e = engine([status({ secs: 9 }), ended(1)]);
    await e.f.load();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(e.seen.map((s) => [s.running, s.rc])).toEqual([
      [true, null],
      [false, 1],
    ]);
  });

  it("stop marks not running, and a late answer asked before cannot undo it", async () => {
    vi.useFakeTimers();
    let answerLate!: (a: unknown) => void;
    const e = engine([{ running: false }, () => new Promise((r) => (answerLate = r))]);
    await e.f.load();
    await e.f.start(false);
    await vi.advanceTimersByTimeAsync(POLL_MS); // a poll is now waiting for its answer
    await e.f.stop("Đã dừng.");
    answerLate(status({ progress: "… 20/30" }));
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(e.last()).toEqual(ended(0, { rc: null, problem: "Đã dừng." }));
    expect(e.calls).toEqual(["status", "start false", "status", "stop"]);
  });

  it("a refused start shows the engine's text or ?, and polls nothing", async () => {
    vi.useFakeTimers();
    const e = engine([]);
    e.cmds.start.mockResolvedValueOnce({ ok: false, error: "running" } as never);
    await e.f.start(false);
    e.cmds.start.mockRejectedValueOnce("bad argument all");
    await e.f.start(false);
    e.cmds.start.mockRejectedValueOnce(new Error("closed"));
    await e.f.start(false);
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(e.seen.map((s) => [s.running, s.problem])).toEqual([
      [false, "running"],
      [false, "bad argument all"],
      [false, "?"],
    ]);
    expect(e.cmds.status).not.toHaveBeenCalled();
  });

  it("closing ends the polling", async () => {
    vi.useFakeTimers();
    const e = engine([status()]);
    await e.f.load();
    e.f.close();
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(e.calls).toEqual(["status"]);
  });
});
