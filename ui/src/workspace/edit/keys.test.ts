import { describe, expect, it } from "vitest";
import { songKeyAction, type KeyContext, type KeyLike } from "./keys";

const ev = (key: string, mods: string = "", code = ""): KeyLike => ({
  key,
  code: code || (key === " " ? "Space" : ""),
  ctrlKey: mods.includes("c"),
  metaKey: mods.includes("m"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
});
const ctx: KeyContext = { hasAnalysis: true, pads: 3, hasSel: true, hasClip: true };

describe("song keys in check order", () => {
  it.each([
    [ev(" "), { kind: "play" }],
    [ev(" ", "c"), null],
    [ev("Enter"), { kind: "add", free: false }],
    [ev("Enter", "a"), { kind: "add", free: true }],
    [ev("B", "s"), { kind: "add", free: false }],
    [ev("Delete"), { kind: "delete" }],
    [ev("Backspace", "c"), null],
    [ev("ArrowLeft", "a"), { kind: "nudge", beats: -0.25 }],
    [ev("ArrowRight", "as"), { kind: "nudge", beats: 1 }],
    [ev("ArrowRight", "s"), { kind: "step", dir: 1, unit: "bar" }],
    [ev("ArrowLeft"), { kind: "step", dir: -1, unit: "beat" }],
    [ev(","), { kind: "step", dir: -1, unit: "16" }],
    [ev("."), { kind: "step", dir: 1, unit: "16" }],
    [ev("Home"), { kind: "home" }],
    [ev("End"), { kind: "end" }],
    [ev("ArrowUp"), { kind: "padStep", dir: -1 }],
    [ev("3"), { kind: "pad", index: 2 }],
    [ev("4"), null], // three pads: the key reaches the page unchanged
    [ev("Tab", "s"), { kind: "tab", dir: -1 }],
    [ev("a", "c"), { kind: "selectAll", every: false }],
    [ev("A", "ms"), { kind: "selectAll", every: true }],
    [ev("c", "m"), { kind: "copy" }],
    [ev("x", "c"), { kind: "cut" }],
    [ev("v", "c"), { kind: "paste" }],
    [ev("d", "c"), { kind: "duplicate" }],
    [ev("d", "ca"), null],
    [ev("="), { kind: "zoom", factor: 1 / 1.5 }],
    [ev("_", "s"), { kind: "zoom", factor: 1.5 }],
    [ev("0"), { kind: "zoom", factor: 0 }],
    [ev("0", "a"), null],
    [ev("F"), { kind: "follow" }],
    [ev("f", "a"), null],
    [ev("q"), null],
  ])("%o", (e, want) => expect(songKeyAction(e, ctx)).toEqual(want));

  it("nothing without an analysis; selection- and clipboard-bound keys need them", () => {
    expect(songKeyAction(ev(" "), { ...ctx, hasAnalysis: false })).toBeNull();
    const bare = { ...ctx, hasSel: false, hasClip: false, pads: 0 };
    expect(
      [ev("Delete"), ev("c", "c"), ev("x", "c"), ev("v", "c"), ev("d", "c"), ev("ArrowUp"), ev("Tab"), ev("1")].map(
        (e) => songKeyAction(e, bare),
      ),
    ).toEqual(Array(8).fill(null));
    expect(songKeyAction(ev("Enter"), bare)).toEqual({ kind: "add", free: false }); // used even without pads
    expect(songKeyAction(ev("ArrowLeft", "a"), bare)).toEqual({ kind: "nudge", beats: -0.25 });
  });
});
