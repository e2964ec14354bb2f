// The page's long tasks by the renderer main thread's own CPU time, from a
// Chrome trace: a long-task entry is wall time, and on a machine whose cores
// are all busy the renderer is descheduled inside a task, so a 60 ms task
// reads as 600 ms. A trace's task events carry their thread time as well.

export const CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline"];
// More categories, so that the Blink heap's sweeping shows as such and not as a bare RunTask.
export const BLINK_GC = ["cppgc", "disabled-by-default-cppgc"];
// Tasks shorter than this, in own CPU time, are not kept.
const LONG_TASK_MS = 50;

const traces = new WeakMap(); // page → { session, events }

// Collects the page's garbage now: a page reloaded leaves the one before's
// heap (a whole preview of 53 MB and more) to be swept inside the new page's
// tasks, up to 220 ms of one task on a busy machine, whatever the new page does.
export async function collectGarbage(page) {
  const session = await page.context().newCDPSession(page);
  await session.send("HeapProfiler.collectGarbage");
  await session.detach();
}

// Starts tracing the page's renderer (with more categories, for a closer look); endTrace ends it.
export async function startTrace(page, more = []) {
  const session = await page.context().newCDPSession(page);
  const events = [];
  session.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await session.send("Tracing.start", { traceConfig: { includedCategories: [...CATEGORIES, ...more] }, transferMode: "ReportEvents" });
  traces.set(page, { session, events });
}

// The trace's events since startTrace.
export async function endTrace(page) {
  const { session, events } = traces.get(page);
  traces.delete(page);
  const done = new Promise((r) => session.once("Tracing.tracingComplete", r));
  await session.send("Tracing.end");
  const { dataLossOccurred } = await done;
  await session.detach();
  // A trace that lost events, or has no task of the page, would hide long tasks.
  if (dataLossOccurred) throw new Error("the trace lost events");
  return events;
}

export const watchLongTasks = startTrace;

// The long tasks of the renderer main thread since watchLongTasks, each as
// { ownMs, wallMs }: ownMs its thread CPU time, wallMs its length.
export async function longTasks(page) {
  const tasks = mainThreadTasks(await endTrace(page));
  if (!tasks.length) throw new Error("the trace holds no task of the page's main thread");
  return tasks.filter((t) => t.ownMs >= LONG_TASK_MS);
}

// Top-level task events of every renderer main thread (a task run inside
// another, from a nested loop, counts in the outer one).
export function mainThreadTasks(events) {
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain")
    .map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.ph === "X" && e.name === "RunTask" && main.has(`${e.pid}:${e.tid}`))
    .sort((a, b) => a.ts - b.ts);
  const endUs = new Map(); // thread → end of the task it is in, µs
  const out = [];
  for (const e of tasks) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.ts < (endUs.get(thread) ?? -Infinity)) continue;
    endUs.set(thread, e.ts + e.dur);
    if (e.tdur === undefined) throw new Error("the trace's tasks carry no thread time");
    out.push({ ownMs: e.tdur / 1000, wallMs: e.dur / 1000, event: e });
  }
  return out;
}

// The tasks that ran animation frame callbacks.
export function frameTasks(tasks, events) {
  const fired = events.filter((e) => e.name === "FireAnimationFrame" && e.ph === "X");
  return tasks.filter((t) => fired.some((e) => e.pid === t.event.pid && e.tid === t.event.tid && e.ts >= t.event.ts && e.ts < t.event.ts + t.event.dur));
}

export const describeTasks = (tasks) =>
  tasks.map((t) => `${t.ownMs.toFixed(0)} (wall ${t.wallMs.toFixed(0)})`).join(", ");

// The task's events (its own first) with each one's self time: its own CPU
// time less that of the events it holds, µs.
function selfTimes(task, events) {
  const e0 = task.event;
  const inside = events.filter((e) => e.ph === "X" && e.pid === e0.pid && e.tid === e0.tid && e.ts >= e0.ts && e.ts + e.dur <= e0.ts + e0.dur)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const out = inside.map((e) => ({ e, selfUs: e.tdur ?? e.dur }));
  const stack = [];
  for (const x of out) {
    while (stack.length && x.e.ts >= stack.at(-1).e.ts + stack.at(-1).e.dur) stack.pop();
    if (stack.length) stack.at(-1).selfUs -= x.e.tdur ?? x.e.dur;
    stack.push(x);
  }
  return out;
}

const label = (e) => {
  const d = e.args?.data ?? e.args?.beginData ?? {};
  if (e.name === "FunctionCall") return `${d.functionName || "(anonymous)"} ${(d.url ?? "").split("/").pop()}:${d.lineNumber}:${d.columnNumber}`;
  if (e.name === "EventDispatch") return `event ${d.type}`;
  if (e.name === "TimerFire") return "timer";
  const from = e.args?.src_func ?? e.args?.task?.posted_from?.function_name;
  if (from) return `${e.name} from ${(e.args?.src_file ?? e.args?.task?.posted_from?.file_name ?? "").split("/").pop()} ${from}`;
  return e.name;
};

// Where the task's own time went, the largest first: "label ms".
export function heldIn(task, events) {
  const parts = new Map();
  for (const { e, selfUs } of selfTimes(task, events)) {
    const k = label(e);
    parts.set(k, (parts.get(k) ?? 0) + selfUs / 1000);
  }
  return [...parts].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join("; ");
}
