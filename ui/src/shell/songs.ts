// Pure rules over the engine snapshot: list order, the start song and the
// song time under Tollix's playhead.
import type { Clock, EngineSnapshot, JobStatus, SnapshotSong } from "../types";

export const onTimeline = (s: SnapshotSong) => !s.local || (s.placed?.length ?? 0) > 0;

// Timeline songs first (in the snapshot's order), then the songs opened here.
export function songListOrder(snap: EngineSnapshot | null): SnapshotSong[] {
  const songs = snap?.songs ?? [];
  return [...songs.filter(onTimeline), ...songs.filter((s) => !onTimeline(s))];
}

// Tollix clips whose audio is still being fetched (no song id yet).
export const fetchingClips = (snap: EngineSnapshot | null) => (snap?.tc?.songs ?? []).filter((c) => c.audio && !c.hash);

export function pickStartSong(snap: EngineSnapshot | null): string | null {
  const songs = snap?.songs ?? [];
  const last = snap?.settings?.lastSong;
  if (last && songs.some((s) => s.hash === last)) return last;
  const here = songs.find((s) => s.placed?.some((p) => p.here));
  return (here ?? songs[0])?.hash ?? null;
}

// Tollix's playhead in frames at `nowMs` (the page's monotonic clock).
export function playheadFrames(clock: Clock, nowMs: number): number {
  return clock.running ? clock.pos + ((nowMs - clock.recv) / 1000) * clock.fps : clock.pos;
}

export function timecodeSongTime(
  st: { s: EngineSnapshot | null; hash: string | null; clock: Clock },
  nowMs: number,
): number | null {
  if (!st.s || !st.hash) return null;
  const song = st.s.songs?.find((x) => x.hash === st.hash);
  if (!song) return null;
  const ph = playheadFrames(st.clock, nowMs);
  const f = Math.round(st.clock.fps) || 30;
  const p = song.placed?.find((pl) => pl.here && pl.start <= ph && ph < pl.start + pl.dur);
  return p ? p.offset + (ph - p.start) / f : null;
}

export const padCounts = (s: SnapshotSong | undefined) => (s?.pads ?? []).map((p) => p.n);

// A song listed in error (its file holds another song's audio now, or its
// analysis failed): the page shows nothing of an analysis it may still hold,
// and nothing of it can be heard. The list's status wins over the song's own,
// which an event may not have brought up to date.
export function listedInError(snap: EngineSnapshot | null, hash: string | null, own?: JobStatus): boolean {
  const listed = snap?.songs?.find((s) => s.hash === hash);
  return (listed?.status ?? own)?.state === "error";
}
