import { useApp } from "../store";
import { useTexts } from "../texts";

// The centre's upper part: the song header and the timeline.
export function SongArea() {
  const t = useTexts();
  const song = useApp((s) => s.song);
  const name = useApp((s) => s.song?.doc.name ?? "");
  return (
    <section className="song-area" data-testid="song-area">
      {song ? <h2 className="song-title" data-testid="song-title">{name}</h2> : <p className="empty">{t("song.none")}</p>}
    </section>
  );
}
