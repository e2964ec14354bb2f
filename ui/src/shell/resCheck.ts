// The Resolume A–Z check as the settings window follows it: the status of the
// check child that the engine reports, the rules that turn answers into it,
// and the once-a-second polling while the child runs.

export interface CheckStatus {
  running: boolean;
  report: string; // the report file's full path
  progress: string;
  secs: number; // seconds since the start
  summary: string;
  rc: number | null; // the child's exit code, null while it runs or when unknown
  errors: string[];
  problem: string;
}

export const POLL_MS = 1000;
export const MAX_ERROR_LINES = 8;

const text = (v: unknown) => (typeof v === "string" ? v : "");

// An answer of the status command, or null when it is not one (no running flag).
export function readStatus(answer: unknown): CheckStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.running !== "boolean") return null;
  return {
    running: a.running,
    report: text(a.report),
    progress: text(a.progress),
    secs: typeof a.secs === "number" && Number.isFinite(a.secs) ? a.secs : 0,
    summary: text(a.summary),
    rc: typeof a.rc === "number" ? a.rc : null,
    errors: Array.isArray(a.errors) ? a.errors.filter((e): e is string => typeof e === "string") : [],
    problem: text(a.problem),
  };
}

// The first read shows an earlier check only when there was one: before any
// start the engine answers a bare {running: false}.
export function firstStatus(answer: unknown): CheckStatus | null {
  const s = readStatus(answer);
  return s && s.report ? s : null;
}

const idle = (problem: string, report = ""): CheckStatus => ({
  running: false,
  report,
  progress: "",
  secs: 0,
  summary: "",
  rc: null,
  errors: [],
  problem,
});

// What the start command's answer (or its rejection) makes of the status.
export function startedStatus(answer: unknown): CheckStatus {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  if (a.ok === true) return { ...idle(""), running: true, report: text(a.report) };
  return idle(text(a.error) || "?");
}

export const refusedStatus = (error: unknown): CheckStatus => idle(text(error) || "?");

export const stoppedStatus = (s: CheckStatus | null, problem: string): CheckStatus => ({
  ...(s ?? idle("")),
  running: false,
  problem,
});

export interface StatusLine {
  text: string;
  tone: "ok" | "err" | "";
  errors: string[];
}

// The status line, or null when there is nothing to say. `checking` is the
// "checking…" text of the page's language.
// "Checking… 10/40 (7 s)": one blank between the parts, and a progress that
// starts with its own "…" does not repeat the one that ends "Checking…".
function runningLine(checking: string, progress: string, secs: number): string {
  let p = progress.trim();
  if (checking.endsWith("…") && p.startsWith("…")) p = p.slice(1).trimStart();
  return [checking, p, `(${secs} s)`].filter((x) => x).join(" ");
}

export function statusLine(s: CheckStatus | null, checking: string): StatusLine | null {
  if (!s || (!s.running && !s.summary && !s.problem)) return null;
  return {
    text: s.running ? runningLine(checking, s.progress, s.secs) : s.summary || s.problem,
    tone: s.rc === null ? "" : s.rc === 0 ? "ok" : "err",
    errors: s.running ? [] : s.errors.slice(0, MAX_ERROR_LINES),
  };
}

// A check that the engine saw end has written its report (a stopped one is
// marked here before the engine has seen the end, and shows no button).
export const canOpenReport = (s: CheckStatus | null) => !!s && !s.running && !!s.report && s.rc !== null;

export interface CheckCommands {
  status(): Promise<unknown>;
  start(all: boolean): Promise<unknown>;
  stop(): Promise<unknown>;
}

export interface CheckFollower {
  load(): Promise<void>;
  start(all: boolean): Promise<void>;
  stop(problem: string): Promise<void>;
  close(): void;
}

// Follows the check for one showing of the block. Every start and stop opens a
// new generation, so a status asked for before it cannot undo it when its
// answer arrives late.
export function followCheck(cmds: CheckCommands, onChange: (s: CheckStatus) => void): CheckFollower {
  let status: CheckStatus | null = null;
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let closed = false;
  const cancelPoll = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const schedule = () => {
    cancelPoll();
    if (!closed && status?.running) timer = setTimeout(() => void poll(), POLL_MS);
  };
  const show = (s: CheckStatus) => {
    status = s;
    onChange(s);
    schedule();
  };
  const read = (fresh: (a: unknown) => CheckStatus | null) => {
    const asked = generation;
    return cmds
      .status()
      .then(fresh, () => null)
      .then((s) => (closed || asked !== generation ? undefined : s));
  };
  const poll = async () => {
    const s = await read(readStatus);
    if (s === undefined) return;
    // A failed read leaves what was shown; the child is still followed.
    if (s) show(s);
    else schedule();
  };
  return {
    async load() {
      const s = await read(firstStatus);
      if (s) show(s);
    },
    async start(all) {
      generation++;
      cancelPoll();
      const next = await cmds.start(all).then(startedStatus, refusedStatus);
      if (!closed) show(next);
    },
    async stop(problem) {
      generation++;
      cancelPoll();
      await cmds.stop().catch(() => null);
      if (!closed) show(stoppedStatus(status, problem));
    },
    close() {
      closed = true;
      cancelPoll();
    },
  };
}
