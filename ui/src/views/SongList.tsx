// The song list: one row per song with tempo, length, presses and analysis state.
import { useEffect, useState } from "react";
import { requestRemoveSong } from "../shell/actions";
import { selectSong } from "../shell/doc";
import { formatBpm, formatDuration } from "../shell/format";
import { openAudioFiles } from "../shell/padsFile";
import { fetchingClips, onTimeline } from "../shell/songs";
import { getApp, setApp, useApp } from "../store";
import { useTexts } from "../texts";
import { failureText, withFailure } from "../texts/failures";
import type { SnapshotSong } from "../types";

const NOTE_MS = 6000;

function SongRow({ song }: { song: SnapshotSong }) {
  const t = useTexts();
  const selected = useApp((s) => s.hash === song.hash);
  const placed = (song.placed?.length ?? 0) > 0;
  const presses = (song.pads ?? []).reduce((n, p) => n + (p.n || 0), 0);
  const here = song.placed?.some((p) => p.here);
  const st = song.status ?? { state: "ready", progress: 1, error: "" };
  const pct = Math.round((st.progress || 0) * 100);
  return (
    <div
      className={selected ? "song sel" : "song"}
      data-testid="song"
      data-hash={song.hash}
      onClick={() => selectSong(song.hash)}
    >
      <div className="line1">
        <span className="name" title={song.name}>
          {song.name || song.hash}
        </span>
        <button
          data-testid="song-remove"
          className={placed ? "x dim" : "x"}
          title={t(placed ? "songs.removePlaced" : "songs.remove")}
          onClick={(e) => {
            e.stopPropagation();
            requestRemoveSong(song.hash);
          }}
        >
          ✕
        </button>
      </div>
      <div className="line2 mono">
        {/* A song in error has no tempo to go by: the one it had is not shown. */}
        {st.state !== "error" && <span>{formatBpm(song.bpm)}</span>}
        <span>{formatDuration(song.duration)}</span>
        {presses > 0 && <span>{`· ${presses}●`}</span>}
        {here && (
          <span className="here" title={t("songs.here")}>
            ▶
          </span>
        )}
      </div>
      {st.state !== "ready" && (
        <>
          <div className="progress">
            <i style={{ width: `${pct}%` }} />
          </div>
          <div className={st.state === "error" ? "state err" : "state"} data-testid="song-state">
            {st.state === "error"
              ? `${t("songs.error")}: ${failureText(st.error, t)}`
              : `${t("songs.analyzing")}… ${pct}%`}
          </div>
        </>
      )}
    </div>
  );
}

// The song list's note; the settings window shows it too, over the dimmed page.
export function SongNote({ testid = "song-msg" }: { testid?: string }) {
  const msg = useApp((s) => s.songMsg);
  const t = useTexts();
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!msg) return;
    const id = setTimeout(() => redraw((n) => n + 1), Math.max(0, NOTE_MS - (Date.now() - msg.at)) + 10);
    return () => clearTimeout(id);
  }, [msg]);
  if (!msg || Date.now() - msg.at >= NOTE_MS) return null;
  return (
    <div className="song-msg" data-testid={testid} role="status">
      {t(msg.text, withFailure(msg.values, t))}
    </div>
  );
}

export function SongList() {
  const t = useTexts();
  const snap = useApp((s) => s.s);
  const songs = snap?.songs ?? [];
  const timeline = songs.filter(onTimeline);
  const local = songs.filter((x) => !onTimeline(x));
  const fetching = fetchingClips(snap);
  return (
    <aside
      className="side"
      data-testid="side"
      onPointerDown={() => getApp().area !== "songs" && setApp({ area: "songs" })}
    >
      <h2>{t("songs.title")}</h2>
      <SongNote />
      <div className="songs" data-testid="songs">
        {!songs.length && !fetching.length && <p className="empty">{t("songs.none")}</p>}
        {(timeline.length > 0 || fetching.length > 0) && <h3>{t("songs.fromTc")}</h3>}
        {timeline.map((s) => (
          <SongRow key={s.hash} song={s} />
        ))}
        {fetching.map((c) => (
          <div className="song fetching" data-testid="song-fetching" key={c.clip + c.name}>
            <div className="line1">
              <span className="name">{c.name}</span>
            </div>
            <div className="state">{t("songs.fetching")}…</div>
          </div>
        ))}
        {local.length > 0 && <h3>{t("songs.local")}</h3>}
        {local.map((s) => (
          <SongRow key={s.hash} song={s} />
        ))}
      </div>
      <button className="btn open" data-testid="open-file" onClick={() => void openAudioFiles()}>
        {t("songs.open")}
      </button>
    </aside>
  );
}
