// Beside Save: the selected song has an edit that the engine has not stored
// yet, why, and that it is being sent again.
import { unsavedNote } from "../shell/saveRetry";
import { useApp } from "../store";
import { useTexts } from "../texts";
import { withFailure } from "../texts/failures";

export function UnsavedNote() {
  const t = useTexts();
  const error = useApp((s) => (s.hash ? s.unsaved[s.hash] : undefined));
  if (error === undefined) return null;
  const note = unsavedNote(error);
  return (
    <span data-testid="doc-unsaved" className="ws-err" role="status" title={t("song.unsavedHint")}>
      {t(note.key, withFailure(note.values, t))}
    </span>
  );
}
