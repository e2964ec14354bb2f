import { describe, expect, it } from "vitest";
import type { Pad, SongDoc, Target } from "../types";
import { applyCandidate, openingTab, storedTarget, type PickerRequest } from "../targets/apply";
import { recognizeAddressLocally, targetFromAddress } from "../targets/recognize";
import { buildTree, paramDescription, shortParamName, visibleCues, visibleParams, type Composition } from "./tree";

const tg = (p: Partial<Target>): Target => storedTarget({ id: "old", kind: "osc", ...p });
const pad = (p: Partial<Pad>): Pad =>
  ({
    id: "p1",
    name: "Pad 1",
    color: "#fff",
    enabled: true,
    rule: { source: "accent" },
    mode: "trigger",
    flashMs: 0,
    holdBeats: 0,
    floatFrom: 1,
    floatTo: 0,
    targets: [],
    all: false,
    swaps: [],
    spread: "turn",
    spreadBars: 4,
    ...p,
  }) as Pad;
const doc = (pads: Pad[]): SongDoc =>
  ({
    hash: "h",
    name: "s",
    duration: 10,
    bpm: null,
    beatsPerBar: 4,
    downbeatShift: 0,
    pads,
    path: "",
    file: "",
    fileSig: "",
  }) as SongDoc;

let n = 0;
const newId = () => "n" + ++n;
const clip = (l: number, c: number) =>
  targetFromAddress(
    `/composition/layers/${l}/clips/${c}/connect`,
    recognizeAddressLocally(`/composition/layers/${l}/clips/${c}/connect`),
    "res",
  );
const fx = targetFromAddress(
  "/composition/video/effects/blur/bypassed",
  recognizeAddressLocally("/composition/video/effects/blur/bypassed"),
  "res",
);

describe("applying a candidate to a pad's own targets", () => {
  it.each<
    [
      string,
      Pad,
      PickerRequest,
      Partial<Target>,
      { names: string[]; mode: string; flashMs: number; note: string | null; name: string },
    ]
  >([
    [
      "a clip replaces the only MIDI-key target",
      pad({ targets: [tg({ kind: "midi", key: "n:1:60" })] }),
      { pad: 0, target: null },
      clip(1, 2),
      { names: ["clips · 2 · connect"], mode: "trigger", flashMs: 0, note: null, name: "clips · 2 · connect" },
    ],
    [
      "a piano target on a trigger pad with two OSC targets switches it to flash with its note",
      pad({ name: "Kick", targets: [tg({ name: "a" }), tg({ name: "b" })] }),
      { pad: 0, target: null },
      fx,
      { names: ["a", "b", "effects · blur · bypassed"], mode: "flash", flashMs: 120, note: "piano", name: "Kick" },
    ],
    [
      "a trigger target on a float pad with other targets keeps float",
      pad({ mode: "float", flashMs: 300, targets: [tg({ name: "a" }), tg({ name: "b" })] }),
      { pad: 0, target: null },
      clip(1, 1),
      {
        names: ["a", "b", "clips · 1 · connect"],
        mode: "float",
        flashMs: 300,
        note: null,
        name: "clips · 1 · connect",
      },
    ],
    [
      "editing the only target sets the mode it wants",
      pad({ mode: "flash", flashMs: 200, name: "", targets: [fx] }),
      { pad: 0, target: 0 },
      clip(2, 1),
      { names: ["clips · 1 · connect"], mode: "trigger", flashMs: 200, note: "trigger", name: "clips · 1 · connect" },
    ],
    [
      "a MIDI key next to a MIDI key only keeps the one key and the mode",
      pad({ mode: "flash", flashMs: 200, targets: [tg({ kind: "midi", name: "" })] }),
      { pad: 0, target: null },
      { kind: "midi", name: "" },
      { names: [""], mode: "flash", flashMs: 200, note: null, name: "Pad 1" },
    ],
    [
      "a MIDI key only beside other targets and a key keeps one key",
      pad({ mode: "flash", flashMs: 200, targets: [tg({ kind: "osc", name: "a" }), tg({ kind: "midi", name: "" })] }),
      { pad: 0, target: null },
      { kind: "midi", name: "" },
      { names: ["a", ""], mode: "flash", flashMs: 200, note: null, name: "Pad 1" },
    ],
    [
      "a float cue sets float",
      pad({ targets: [] }),
      { pad: 0, target: null },
      { kind: "tc", cueId: "c1", name: "Cue" },
      { names: ["Cue"], mode: "float", flashMs: 120, note: "float", name: "Cue" },
    ],
  ])("%s", (_, p, req, cand, want) => {
    const r = applyCandidate(doc([p]), req, cand, { newId, now: 5, cues: [{ id: "c1", mode: "float" }] })!;
    const out = r.doc.pads[0];
    expect(out.targets.map((t) => t.name)).toEqual(want.names);
    expect([out.mode, out.flashMs, out.name]).toEqual([want.mode, want.flashMs, want.name]);
    expect(r.modeNote).toEqual(want.note ? { pad: 0, mode: want.mode, why: want.note, at: 5 } : null);
  });

  it("a learned candidate takes the learned mode", () => {
    const learned = {
      kind: "res",
      name: "Knob 1",
      learned: "Knob 1",
      address: "/a",
      msgs: [{ address: "/a", kind: "event", args: [], upArgs: [] }],
    };
    const r = applyCandidate(doc([pad({})]), { pad: 0, target: null }, learned, { newId, learnMode: "float" })!;
    expect(r.doc.pads[0].mode).toBe("float");
    expect(r.doc.pads[0].flashMs).toBe(120);
  });

  it("the same target again keeps its id and MIDI key; another gets new ones", () => {
    const learnedOld = tg({
      id: "keep",
      key: "n:1:70",
      kind: "res",
      learned: "Pad A",
      address: "/composition/a",
      msgs: [{ address: "/composition/a", kind: "event" }],
    });
    const d = doc([pad({ targets: [learnedOld] })]);
    const again = applyCandidate(
      d,
      { pad: 0, target: 0 },
      { ...learnedOld, id: "", key: "", address: "/Composition/A" },
      { newId },
    )!;
    expect([again.doc.pads[0].targets[0].id, again.doc.pads[0].targets[0].key]).toEqual(["keep", "n:1:70"]);
    const other = applyCandidate(d, { pad: 0, target: 0 }, { ...learnedOld, learned: "Pad B" }, { newId })!;
    expect(other.doc.pads[0].targets[0].id).toMatch(/^n\d+$/);
    expect(other.doc.pads[0].targets[0].key).toBe("");
  });

  it("stores a normalised address and only the target's own keys", () => {
    const r = applyCandidate(
      doc([pad({})]),
      { pad: 0, target: null },
      { ...clip(1, 1), address: " /Composition/Layers/1/Clips/1/Connect ", extra: 1 } as Partial<Target>,
      { newId },
    )!;
    const t = r.doc.pads[0].targets[0];
    expect(t.address).toBe("/composition/layers/1/clips/1/connect");
    expect(Object.keys(t).sort()).toEqual([
      "address",
      "args",
      "host",
      "id",
      "key",
      "kind",
      "learned",
      "msgs",
      "name",
      "piano",
      "port",
      "ptype",
      "upArgs",
    ]);
  });
});

describe("applying to swaps", () => {
  const swapped = () =>
    doc([
      pad({ mode: "trigger", swaps: [{ id: "", from: 0.98, to: 2.02, at: [1, 2], targets: [] }] }),
      pad({
        id: "p2",
        swaps: [
          { id: "s", from: 0, to: 5, targets: [tg({ name: "x" })] },
          { id: "", from: 2.98, to: 3.02, at: [3], targets: [] },
        ],
      }),
    ]);
  it("the chosen target goes to the swap and a copy with its own id to every `also` swap; modes stay", () => {
    const r = applyCandidate(swapped(), { pad: 0, target: null, swap: 0, also: [{ pad: 1, swap: 1 }], n: 3 }, fx, {
      newId,
    })!;
    const a = r.doc.pads[0].swaps[0].targets;
    const b = r.doc.pads[1].swaps[1].targets;
    expect(a.map((t) => t.name)).toEqual(["effects · blur · bypassed"]);
    expect(b.map((t) => t.name)).toEqual(["effects · blur · bypassed"]);
    expect(a[0].id).not.toBe(b[0].id);
    expect(b[0].key).toBe("");
    expect(r.doc.pads[1].swaps[0].targets.map((t) => t.name)).toEqual(["x"]);
    expect([r.doc.pads[0].mode, r.doc.pads[0].targets, r.modeNote]).toEqual(["trigger", [], null]);
  });
  it("editing a swap's target replaces it in place", () => {
    const r = applyCandidate(swapped(), { pad: 1, target: 0, swap: 0 }, clip(3, 3), { newId })!;
    expect(r.doc.pads[1].swaps[0].targets.map((t) => t.name)).toEqual(["clips · 3 · connect"]);
  });
  it("a missing pad or swap changes nothing", () => {
    expect(applyCandidate(swapped(), { pad: 5, target: null }, fx, { newId })).toBeNull();
    expect(applyCandidate(swapped(), { pad: 0, target: null, swap: 4 }, fx, { newId })).toBeNull();
  });
});

describe("the opening tab", () => {
  it.each([
    [null, true, "tc"],
    [null, false, "res"],
    [tg({ kind: "res", msgs: [{ address: "/a" }] }), true, "learn"],
    [tg({ kind: "osc" }), true, "osc"],
    [tg({ kind: "tc" }), false, "tc"],
    [tg({ kind: "midi" }), true, "midi"],
  ])("%#", (t, cues, want) => expect(openingTab(t, cues)).toBe(want));
});

const comp: Composition = {
  effects: [{ osc: "blur", name: "Blur", bypassed: true }],
  columns: [
    { index: 1, name: "Intro", connected: true },
    { index: 2, name: "Drop" },
  ],
  groups: [{ index: 1, name: "Beams", effects: [{ osc: "strobe", name: "Strobe" }] }],
  layers: [
    {
      index: 1,
      name: "Back",
      clips: [
        { index: 1, name: "Stars" },
        { index: 2, name: "", empty: true },
      ],
      effects: [{ osc: "wave", name: "Wave", bypassed: false }],
    },
    {
      index: 2,
      name: "Front",
      clips: [
        { index: 1, name: "Logo", piano: true, connected: true },
        { index: 2, name: "Strobe flash", toggle: true },
      ],
    },
  ],
};
const brief = (rows: ReturnType<typeof buildTree>) =>
  rows.map((r) => {
    switch (r.row) {
      case "comp":
      case "colTitle":
        return r.row;
      case "group":
      case "layer":
        return `${r.row}:${r.name}`;
      case "opacity":
        return `opacity:${r.address}`;
      default:
        return `${r.row}:${r.name}`;
    }
  });

describe("the composition tree", () => {
  it.each([
    [
      "",
      [
        "comp",
        "fx:Blur",
        "colTitle",
        "col:Intro",
        "col:Drop",
        "group:Beams",
        "fx:Strobe",
        "layer:Front",
        "opacity:/composition/layers/2/video/opacity",
        "clip:Logo",
        "clip:Strobe flash",
        "layer:Back",
        "opacity:/composition/layers/1/video/opacity",
        "fx:Wave",
        "clip:Stars",
      ],
    ],
    ["strobe", ["comp", "colTitle", "group:Beams", "fx:Strobe", "layer:Front", "clip:Strobe flash"]],
    [
      "BACK",
      [
        "comp",
        "colTitle",
        "group:Beams",
        "layer:Back",
        "opacity:/composition/layers/1/video/opacity",
        "fx:Wave",
        "clip:Stars",
      ],
    ],
    ["beams", ["comp", "colTitle", "group:Beams", "fx:Strobe"]],
    ["drop", ["comp", "colTitle", "col:Drop", "group:Beams"]],
    ["opac", ["comp", "colTitle", "group:Beams"]],
    ["zzz", ["comp", "colTitle", "group:Beams"]],
  ])("search %j", (q, want) => expect(brief(buildTree(comp, q))).toEqual(want));

  it("builds the addresses and badges of the rows", () => {
    const rows = buildTree(comp, "");
    const addr = rows.flatMap((r) => ("address" in r ? [r.address] : []));
    expect(addr).toEqual([
      "/composition/video/effects/blur/bypassed",
      "/composition/columns/1/connect",
      "/composition/columns/2/connect",
      "/composition/groups/1/video/effects/strobe/bypassed",
      "/composition/layers/2/video/opacity",
      "/composition/layers/2/clips/1/connect",
      "/composition/layers/2/clips/2/connect",
      "/composition/layers/1/video/opacity",
      "/composition/layers/1/video/effects/wave/bypassed",
      "/composition/layers/1/clips/1/connect",
    ]);
    expect(rows.find((r) => r.row === "clip" && r.name === "Logo")).toMatchObject({
      piano: true,
      connected: true,
      toggle: false,
    });
    expect(rows.filter((r) => r.row === "fx").map((r) => (r.row === "fx" ? [r.name, r.on, r.node] : []))).toEqual([
      ["Blur", false, "/composition/video/effects/blur"],
      ["Strobe", false, "/composition/groups/1/video/effects/strobe"],
      ["Wave", true, "/composition/layers/1/video/effects/wave"],
    ]);
    expect(buildTree(null, "")).toEqual([]);
    expect(brief(buildTree({ layers: [] }, "x"))).toEqual(["comp"]);
  });

  it("a layer kept for its effect shows the opacity row only when that matches too", () => {
    expect(brief(buildTree(comp, "wave"))).toEqual(["comp", "colTitle", "group:Beams", "layer:Back", "fx:Wave"]);
    expect(
      brief(buildTree({ layers: [{ index: 1, name: "A", effects: [{ osc: "mờ", name: "Mờ" }] }] }, "mờ", "Độ mờ")),
    ).toEqual(["comp", "layer:A", "opacity:/composition/layers/1/video/opacity", "fx:Mờ"]);
  });
});

describe("parameter lists", () => {
  const list = [
    {
      name: "Layer 1 · Back · Opacity",
      kind: "float",
      param: { address: "/composition/layers/1/video/opacity", ptype: "range", min: 0, max: 1 },
    },
    { name: "Layer 1 · Back · Name", kind: "trigger", param: { address: "/composition/layers/1/name", ptype: "text" } },
    {
      name: "Layer 1 · Back · Playing",
      kind: "trigger",
      param: { address: "/composition/layers/1/playing", ptype: "state" },
    },
    {
      name: "Layer 1 · Back · Blend",
      kind: "trigger",
      param: { address: "/composition/layers/1/video/mixer/blendmode", ptype: "choice", options: ["Add", "Alpha"] },
    },
  ];
  it("hides state and text, and searches name and address", () => {
    expect(visibleParams(list, "").map((e) => e.name)).toEqual(["Layer 1 · Back · Opacity", "Layer 1 · Back · Blend"]);
    expect(visibleParams(list, "blendmode").map((e) => e.name)).toEqual(["Layer 1 · Back · Blend"]);
    expect(visibleParams(list, "name")).toEqual([]);
    expect(visibleParams(null, "")).toEqual([]);
  });
  it.each([
    ["Layer 1 · Back · Opacity", { drop: 2 }, "Opacity"],
    ["Opacity", { drop: 2 }, "Opacity"],
    ["Layer 1 · Wave · Phase", { after: "wave" }, "Phase"],
    ["Layer 1 · Wave", { after: "Wave" }, "Layer 1 · Wave"],
  ])("shortParamName %j", (name, cut, want) => expect(shortParamName(name, cut)).toBe(want));
  it.each([
    [
      { address: "a", ptype: "range" },
      { key: "", range: true },
    ],
    [
      { address: "a", ptype: "choice", options: ["a", "b", "c"] },
      { key: "ptype.choiceN", values: { n: 3 } },
    ],
    [{ address: "a", ptype: "choice" }, { key: "ptype.choice" }],
    [{ address: "a", ptype: "bool" }, { key: "ptype.bool" }],
    [{ address: "a", ptype: "event", piano: true }, { key: "ptype.pianoClip" }],
    [{ address: "a", ptype: "event", toggle: true }, { key: "ptype.toggleClip" }],
    [{ address: "a", ptype: "event" }, { key: "ptype.event" }],
    [{ address: "a", ptype: "color" }, { key: "ptype.color" }],
    [{ address: "a", ptype: "" }, { key: "ptype.unknown" }],
  ])("paramDescription %j", (p, want) => expect(paramDescription(p)).toEqual(want));
});

describe("Tollix cues", () => {
  const cues = [
    { id: "1", name: "Strobe", address: "/a", folderId: "f2" },
    { id: "2", name: "blast", address: "/composition/x", folderId: "f1" },
    { id: "3", name: "Alpha", address: null, folderId: "f1" },
    { id: "4", name: "Beam", address: "/b", folderId: "f2" },
  ];
  it.each([
    ["", "f1", ["Alpha", "blast", "Beam", "Strobe"]],
    ["", "f2", ["Beam", "Strobe", "Alpha", "blast"]],
    ["", null, ["Alpha", "Beam", "blast", "Strobe"]],
    ["COMPOSITION", "f2", ["blast"]],
    ["b", "f2", ["Beam", "Strobe", "blast"]],
  ])("search %j, folder %j", (q, folder, want) =>
    expect(visibleCues(cues, q, folder).map((c) => c.name)).toEqual(want),
  );
});
