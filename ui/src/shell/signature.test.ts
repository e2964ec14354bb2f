import { describe, expect, it } from "vitest";
import type { SongDoc } from "../types";
import { canonicalJson, docSignature, fnv1a32, isDirty } from "./signature";

const doc = (pads: unknown[], extra: Partial<SongDoc> = {}): SongDoc =>
  ({
    hash: "h",
    name: "n",
    duration: 1,
    bpm: null,
    beatsPerBar: 4,
    downbeatShift: 0,
    pads,
    path: "",
    file: "/a.tavrik",
    fileSig: "",
    ...extra,
  }) as SongDoc;
const pad = (over: Record<string, unknown> = {}) => ({
  id: "p1",
  name: "Kick",
  rule: { min: 0.1, max: 1 },
  targets: [{ id: "t", key: "n:1:1" }],
  ...over,
});

describe("pads-file signature", () => {
  it("orders keys, drops ids and keys, maps numbers by property", () => {
    const seen: string[] = [];
    const c = canonicalJson({ b: 1, a: [2, 3], id: 9, key: "x", o: { z: 1.5 } }, (n, p) => (seen.push(p), n));
    expect(JSON.stringify(c)).toBe('{"a":[2,3],"b":1,"o":{"z":1.5}}');
    expect(seen).toEqual(["a", "a", "b", "z"]);
  });

  it("hashes UTF-16 code units", () => {
    expect(fnv1a32("")).toBe("811c9dc5");
    expect(fnv1a32("a")).toBe("e40c292c");
  });

  it.each([
    ["a float stored as its float32 neighbour", pad({ rule: { min: Math.fround(0.1), max: 1 } }), false],
    ["a new pad id", pad({ id: "other" }), false],
    ["a new MIDI key", pad({ targets: [{ id: "t", key: "n:2:2" }] }), false],
    ["a new name", pad({ name: "Snare" }), true],
    ["a new strength", pad({ rule: { min: 0.2, max: 1 } }), true],
  ])("%s: dirty %s", (_n, changed, want) => {
    const saved = doc([pad()]);
    const sig = docSignature(saved);
    expect(sig).toMatch(/^2:[0-9a-f]{8}$/);
    expect(isDirty(doc([changed], { fileSig: sig }))).toBe(want);
  });

  it("counts beatsPerBar 0 as 4 and never marks a document without a file", () => {
    const sig = docSignature(doc([], { beatsPerBar: 4 }));
    expect(docSignature(doc([], { beatsPerBar: 0 }))).toBe(sig);
    expect(isDirty(doc([pad({ name: "x" })], { file: "", fileSig: sig }))).toBe(false);
    expect(isDirty(null)).toBe(false);
  });

  it("reads the older plain signature", () => {
    const d = doc([pad({ rule: { min: 0.1, max: 1 } })]);
    const plain = fnv1a32(
      JSON.stringify(canonicalJson({ pads: d.pads, bpm: null, beatsPerBar: 4, downbeatShift: 0 }, (n) => n)),
    );
    expect(isDirty({ ...d, fileSig: plain })).toBe(false);
    const f32 = fnv1a32(
      JSON.stringify(
        canonicalJson({ pads: d.pads, bpm: null, beatsPerBar: 4, downbeatShift: 0 }, (n, p) =>
          ["min"].includes(p) ? Math.fround(n) : n,
        ),
      ),
    );
    expect(isDirty({ ...d, fileSig: f32 })).toBe(false);
    expect(isDirty({ ...d, fileSig: "deadbeef" })).toBe(true);
  });
});
