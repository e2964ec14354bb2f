import { describe, expect, it } from "vitest";
import type { EngineSnapshot, SnapshotSong } from "../types";
import { fetchingClips, listedInError, pickStartSong, songListOrder, timecodeSongTime } from "./songs";

const song = (
  hash: string,
  local: boolean,
  placed: { here: boolean; start?: number; dur?: number; offset?: number }[] = [],
) =>
  ({
    hash,
    name: hash,
    local,
    placed: placed.map((p) => ({ clip: "c", folder: "f", start: 0, dur: 0, offset: 0, ...p })),
    pads: [],
  }) as unknown as SnapshotSong;
const snap = (songs: SnapshotSong[], lastSong = "", tcSongs: unknown[] = []) =>
  ({ settings: { lastSong }, songs, tc: { songs: tcSongs } }) as unknown as EngineSnapshot;

describe("song list", () => {
  it("lists timeline songs first, a placed local song once among them", () => {
    const s = snap([song("l1", true), song("t1", false), song("both", true, [{ here: false }]), song("l2", true)]);
    expect(songListOrder(s).map((x) => x.hash)).toEqual(["t1", "both", "l1", "l2"]);
  });
  it("finds clips being fetched", () => {
    const s = snap([], "", [
      { name: "a", audio: "x", hash: null },
      { name: "b", audio: "y", hash: "h" },
      { name: "c", audio: "", hash: null },
    ]);
    expect(fetchingClips(s).map((c) => c.name)).toEqual(["a"]);
  });
  it.each([
    ["lastSong wins", [song("a", true), song("b", false, [{ here: true }])], "a", "a"],
    [
      "then a song placed here",
      [song("a", true), song("b", false, [{ here: false }]), song("c", false, [{ here: true }])],
      "",
      "c",
    ],
    ["unknown lastSong: first", [song("a", true), song("b", true)], "zz", "a"],
    ["no songs", [], "a", null],
  ] as [string, SnapshotSong[], string, string | null][])("start song: %s", (_n, songs, last, want) => {
    expect(pickStartSong(snap(songs, last))).toBe(want);
  });
});

describe("timecodeSongTime", () => {
  const s = snap([
    song("a", false, [
      { here: false, start: 0, dur: 1e9 },
      { here: true, start: 300, dur: 600, offset: 2 },
    ]),
  ]);
  const clock = (pos: number, fps: number, running = false, recv = 0) => ({
    running,
    pos,
    fps,
    folder: null,
    at: 0,
    recv,
  });
  it.each([
    ["inside the placement here", clock(330, 30), 3],
    ["before it", clock(299, 30), null],
    ["at its end", clock(900, 30), null],
    ["running, extrapolated", clock(300, 30, true, 1000), 2 + 0.5],
    ["0 fps counts 30", clock(330, 0), 3],
  ] as const)("%s", (_n, c, want) => {
    const got = timecodeSongTime({ s, hash: "a", clock: c }, 1500);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });
  it("answers null without a song", () =>
    expect(timecodeSongTime({ s, hash: "zz", clock: clock(0, 30) }, 0)).toBeNull());
});

describe("listedInError", () => {
  const st = (state: string) => ({ state, progress: 1, error: state === "error" ? "x" : "" });
  const snap = (state: string) => ({ songs: [{ hash: "a", status: st(state) }] }) as unknown as EngineSnapshot;
  it.each([
    ["listed in error", snap("error"), undefined, true],
    ["listed ready, the song's own status not yet up to date", snap("ready"), st("error"), false],
    ["listed in error, the song's own status still ready", snap("error"), st("ready"), true],
    ["not listed: the song's own status", null, st("error"), true],
    ["not listed, ready", null, st("ready"), false],
  ])("%s", (_, s, own, want) => expect(listedInError(s, "a", own)).toBe(want));
});
