import { describe, expect, it } from "vitest";
import { overflows } from "../views/fit";
import { KEY_GROUPS, keyCap } from "./keyRows";

describe("shortcut rows", () => {
  it("list the groups in order with 34 rows", () => {
    expect(KEY_GROUPS.map((g) => g.title)).toEqual([
      "keys.gPlay",
      "keys.gPress",
      "keys.gEdit",
      "keys.gSongs",
      "keys.gMouse",
    ]);
    expect(KEY_GROUPS.flatMap((g) => g.rows).length).toBe(34);
  });
  it.each([
    ["⌘Z", false, "Ctrl+Z"],
    ["⇧⌘Z · Ctrl+Y", false, "Ctrl+Shift+Z · Ctrl+Y"],
    ["⌥ drag ●", false, "Alt drag ●"],
    ["⇧⌘Z", true, "⇧⌘Z"],
    ["⌘+ ⌘− ⌘0", false, "Ctrl++ Ctrl+− Ctrl+0"],
    ["⌥⇧ ← →", false, "Alt+Shift ← →"],
    ["Tab ⇧Tab", false, "Tab Shift+Tab"],
    ["⇧ / ⌘ click", false, "Shift / Ctrl click"],
    ["Undo (⌘Z)", false, "Undo (Ctrl+Z)"],
    ["⌘ = Ctrl on Windows · ⌥ = Alt · while typing (but ⌘S / Esc).", false, "while typing (but Ctrl+S / Esc)."],
    ["⌘+ / ⌘− (Windows: Ctrl) make it bigger · ⌘0 fits.", false, "Ctrl++ / Ctrl+− make it bigger · Ctrl+0 fits."],
  ])("cap %s (mac %s)", (cap, mac, want) => expect(keyCap(cap, mac)).toBe(want));
});

describe("label fit", () => {
  it.each([
    [[{ scroll: 100, client: 100 }], false],
    [[{ scroll: 101.5, client: 100 }], false],
    [[{ scroll: 101.6, client: 100 }], true],
    [
      [
        { scroll: 10, client: 20 },
        { scroll: 30, client: 20 },
      ],
      true,
    ],
  ])("%j overflows: %s", (w, want) => expect(overflows(w)).toBe(want));
});
