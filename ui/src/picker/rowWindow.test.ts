import { describe, expect, it } from "vitest";
import { rowWindow, UNMEASURED_ROWS } from "./rowWindow";
import { buildTree, withParamLists, type Composition, type ParamEntry } from "./tree";

describe("the rows drawn of a long list", () => {
  it.each([
    // scrollTopPx, viewPx, count, overscan → first, last
    [0, 280, 1000, 5, 0, 15],
    [2800, 280, 1000, 5, 95, 115],
    [2810, 280, 1000, 5, 95, 116], // a row cut at either edge is drawn
    [27720, 280, 1000, 5, 985, 1000], // the end
    [50000, 280, 1000, 5, 985, 1000], // a list that just got shorter
    [-40, 280, 1000, 0, 0, 10],
    [0, 280, 3, 5, 0, 3],
    [0, 0, 1000, 0, 0, UNMEASURED_ROWS], // not laid out yet
    [0, 280, 0, 5, 0, 0],
  ])("top %d, view %d, %d rows, overscan %d", (top, view, count, over, first, last) =>
    expect(rowWindow(top, view, 28, count, over)).toEqual({ first, last }),
  );
});

describe("the browser's rows with open parameter lists", () => {
  const comp: Composition = {
    layers: [
      { index: 1, name: "Back", clips: [{ index: 1, name: "Stars" }], effects: [{ osc: "wave", name: "Wave" }] },
    ],
  };
  const p = (name: string, address: string, ptype = "range"): ParamEntry => ({
    name,
    kind: "float",
    param: { address, ptype },
  });
  const layer = [
    p("Layer 1 · Back · Opacity", "/composition/layers/1/video/opacity"),
    p("Layer 1 · Back · Name", "/composition/layers/1/name", "text"),
  ];
  const wave = [p("Layer 1 · Wave · Phase", "/composition/layers/1/video/effects/wave/effect/phase")];
  const brief = (rows: ReturnType<typeof withParamLists>) =>
    rows.map((r) =>
      r.row === "param"
        ? "param:" + r.entry.name
        : r.row === "paramNote"
          ? (r.loading ? "loading:" : "none:") + r.node
          : r.row,
    );
  const tree = buildTree(comp, "");
  const L1 = "/composition/layers/1";
  const FX = "/composition/layers/1/video/effects/wave";

  it.each([
    ["nothing open", [], [], ["comp", "layer", "opacity", "fx", "clip"]],
    ["a list on its way", [L1], [[L1, null]], ["comp", "layer", "loading:" + L1, "opacity", "fx", "clip"]],
    [
      "state and text hidden",
      [L1],
      [[L1, layer]],
      ["comp", "layer", "param:Layer 1 · Back · Opacity", "opacity", "fx", "clip"],
    ],
    [
      "an empty list",
      ["/composition"],
      [["/composition", []]],
      ["comp", "none:/composition", "layer", "opacity", "fx", "clip"],
    ],
    [
      "a layer and its effect",
      [L1, FX],
      [
        [L1, layer],
        [FX, wave],
      ],
      ["comp", "layer", "param:Layer 1 · Back · Opacity", "opacity", "fx", "param:Layer 1 · Wave · Phase", "clip"],
    ],
    ["a list not open is not shown", [], [[L1, layer]], ["comp", "layer", "opacity", "fx", "clip"]],
  ] as [string, string[], [string, ParamEntry[] | null][], string[]][])("%s", (_, open, lists, want) =>
    expect(brief(withParamLists(tree, new Set(open), new Map(lists), ""))).toEqual(want),
  );

  it("searches the lists and keeps each node's way of shortening names", () => {
    const rows = withParamLists(
      buildTree(comp, "wave"),
      new Set([L1, FX]),
      new Map([
        [L1, layer],
        [FX, wave],
      ]),
      "phase",
    );
    expect(brief(rows)).toEqual(["comp", "layer", "none:" + L1, "fx", "param:Layer 1 · Wave · Phase"]);
    expect(rows.flatMap((r) => (r.row === "param" ? [r.cut] : []))).toEqual([{ after: "Wave" }]);
  });
});
