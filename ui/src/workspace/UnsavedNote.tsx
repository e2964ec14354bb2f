// Beside Save: the selected song has an edit that the engine has not stored
// yet, why, and that it is being sent again; or the engine holds it but the
// song's file refused it (every page shows that, from the engine's state).
import { unsavedNote } from "../shell/saveRetry";
import { useApp } from "../store";
import { useTexts } from "../texts";
import { failureText, withFailure } from "../texts/failures";

export function UnsavedNote() {
  const t = useTexts();
  const error = useApp((s) => (s.hash ? s.unsaved[s.hash] : undefined));
  const notSaved = useApp((s) => s.s?.songs.find((song) => song.hash === s.hash)?.saveError);
  if (error === undefined) {
    if (!notSaved) return null;
    return (
      <span data-testid="song-not-saved" className="ws-err" role="status" title={t("song.notSavedHint")}>
        {t("song.notSaved", { e: failureText(notSaved, t) })}
      </span>
    );
  }
  const note = unsavedNote(error);
  return (
    <span data-testid="doc-unsaved" className="ws-err" role="status" title={t("song.unsavedHint")}>
      {t(note.key, withFailure(note.values, t))}
    </span>
  );
}
