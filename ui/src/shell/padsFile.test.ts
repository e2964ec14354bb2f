import { describe, expect, it } from "vitest";
import { proposedName, withExtension } from "./padsFile";

describe("pads file names", () => {
  it.each([
    ["Song.mp3", "Song"],
    ["Live set", "Live set"],
    ['a/b:c*?"<>|d', "a b c d"],
    ["///", "pads"],
    ["", "pads"],
    ["track.flac2", "track.flac2"],
    ["x.longext", "x.longext"],
  ])("%s → %s", (name, want) => expect(proposedName(name)).toBe(want));
  it.each([
    ["/a/b", "/a/b.tavrik"],
    ["/a/B.TAVRIK", "/a/B.TAVRIK"],
    ["/a/b.json", "/a/b.json.tavrik"],
  ])("%s", (p, want) => expect(withExtension(p)).toBe(want));
});
