import { describe, expect, it } from "vitest";
import type { SongDoc } from "../types";
import { emptyHistory, mergeSavedKeys, movedHistory, record, step, stepCounts, type StepKind } from "./history";

const doc = (name: string, extra: Partial<SongDoc> = {}): SongDoc => ({
  hash: "h",
  name,
  duration: 1,
  bpm: null,
  beatsPerBar: 4,
  downbeatShift: 0,
  pads: [],
  path: "",
  file: "",
  fileSig: "",
  ...extra,
});

function run(steps: [StepKind, number][]) {
  let h = emptyHistory();
  steps.forEach(([kind, at], i) => (h = record(h, "h", doc("d" + i), kind, at)));
  return h;
}

describe("undo record", () => {
  it.each([
    [
      "typing 1 s apart joins",
      [
        ["type", 0],
        ["type", 1000],
      ],
      1,
    ],
    [
      "typing 1.3 s apart splits",
      [
        ["type", 0],
        ["type", 1300],
      ],
      2,
    ],
    [
      "an act always steps",
      [
        ["act", 0],
        ["act", 10],
      ],
      2,
    ],
    [
      "typing after an act steps",
      [
        ["act", 0],
        ["type", 10],
      ],
      2,
    ],
    [
      "merge joins the last step",
      [
        ["act", 0],
        ["merge", 5000],
      ],
      1,
    ],
    ["merge on an empty past steps", [["merge", 0]], 1],
    [
      "meta records nothing",
      [
        ["act", 0],
        ["meta", 10],
      ],
      1,
    ],
    [
      "typing joins a merged run",
      [
        ["type", 0],
        ["merge", 1100],
        ["type", 2200],
      ],
      1,
    ],
  ] as [string, [StepKind, number][], number][])("%s", (_n, steps, want) => {
    expect(run(steps).past.length).toBe(want);
  });

  it("keeps the latest 300 steps", () => {
    const h = run(Array.from({ length: 301 }, (_, i) => ["act", i] as [StepKind, number]));
    expect(h.past.length).toBe(300);
    expect(h.past[0].name).toBe("d1");
  });

  it("empties redo on a new step and follows the edited song", () => {
    let h = run([
      ["act", 0],
      ["act", 1],
    ]);
    const u = step(h, "h", doc("now"), "undo")!;
    expect(u.history.future.length).toBe(1);
    h = record(u.history, "h", u.doc, "act", 5);
    expect(h.future.length).toBe(0);
    expect(step(h, "h", doc("x"), "redo")).toBeNull();
    const other = record(h, "g", doc("g0"), "act", 6);
    expect([other.hash, other.past.length]).toEqual(["g", 1]);
    expect(step(other, "h", doc("x"), "undo")).toBeNull();
  });

  it("keeps the pads-file association through undo and redo", () => {
    const h = record(emptyHistory(), "h", doc("old"), "act", 0);
    const u = step(h, "h", doc("new", { file: "/a.tavrik", fileSig: "2:1" }), "undo")!;
    expect([u.doc.name, u.doc.file, u.doc.fileSig]).toEqual(["old", "/a.tavrik", "2:1"]);
    const r = step(u.history, "h", u.doc, "redo")!;
    expect([r.doc.name, r.doc.file]).toEqual(["new", "/a.tavrik"]);
  });
});

describe("the history seen from a song", () => {
  const two = () =>
    step(
      run([
        ["act", 0],
        ["act", 1],
      ]),
      "h",
      doc("now"),
      "undo",
    )!.history;
  it.each([
    ["its own song", "h", [1, 1]],
    ["another song", "g", [0, 0]],
    ["no song", null, [0, 0]],
  ] as [string, string | null, [number, number]][])("%s", (_n, hash, want) =>
    expect(stepCounts(two(), hash)).toEqual(want),
  );

  it("moves with a song that became another, each step a document of the new song", () => {
    const h = movedHistory(two(), "h", "h2");
    expect([h.hash, stepCounts(h, "h2"), stepCounts(h, "h")]).toEqual(["h2", [1, 1], [0, 0]]);
    expect([...h.past, ...h.future].map((d) => [d.hash, d.name, d.duration])).toEqual([
      ["h2", "d0", undefined],
      ["h2", "now", undefined],
    ]);
    const u = step(h, "h2", doc("later", { hash: "h2" }), "undo")!;
    expect([u.doc.hash, u.doc.name]).toEqual(["h2", "d0"]);
  });
  it("stays when another song moved", () => expect(movedHistory(two(), "g", "g2")).toEqual(two()));
});

describe("mergeSavedKeys", () => {
  const tgt = (id: string, key = "") => ({ id, key }) as never;
  const pad = (id: string, targets: unknown[]) => ({ id, targets }) as never;
  it("takes keys of matching targets and a default target of an empty pad", () => {
    const local = doc("a", { pads: [pad("p1", [tgt("t1"), tgt("t2")]), pad("p2", []), pad("p3", [tgt("x")])] });
    const saved = doc("a", {
      pads: [
        pad("p1", [tgt("t1", "n:1:1"), tgt("zz", "n:1:2")]),
        pad("p2", [tgt("d", "n:1:3")]),
        pad("other", [tgt("x", "n:1:4")]),
      ],
    });
    const m = mergeSavedKeys(local, saved);
    expect(m.pads.map((p) => p.targets.map((t) => t.key))).toEqual([["n:1:1", ""], ["n:1:3"], [""]]);
    expect(local.pads[0].targets[0].key).toBe("");
  });
});
