import { expect, it } from "vitest";
import type { Pad, SongDoc, Target } from "../types";
import { isOverflowKey, padSharesKey, sharedKeyCount } from "./sharedKey";

it.each([
  ["n:16:0", true],
  ["n:016:000", true],
  ["n:+16:+0", true],
  ["n:16:36", false],
  ["n:1:0", false],
  ["", false],
  [undefined, false],
])("knows %j as the overflow key: %s", (key, yes) => expect(isOverflowKey(key)).toBe(yes));

const tg = (key: string) => ({ id: "t", kind: "midi", key }) as Target;
const pad = (keys: string[], swapKeys: string[] = []) =>
  ({ id: "p", targets: keys.map(tg), swaps: [{ id: "w", targets: swapKeys.map(tg) }] }) as unknown as Pad;
const doc = (pads: Pad[]) => ({ hash: "h", pads }) as unknown as SongDoc;

it("finds the key among a pad's own targets and its swaps'", () => {
  expect([pad(["n:16:36"]), pad(["n:16:0"]), pad(["n:16:36"], ["n:16:0"])].map(padSharesKey)).toEqual([
    false,
    true,
    true,
  ]);
});

it.each([
  [undefined, 3],
  [2, 3],
  [408, 408],
])("counts the sharers with the engine's count %j as %i", (fromEngine, n) =>
  expect(sharedKeyCount(doc([pad(["n:16:0", "n:16:37"], ["n:16:0"]), pad(["n:16:0"])]), fromEngine)).toBe(n),
);
