// The centre's upper part: the song header, view bar, solo bar and timeline.
import { ErrorBoundary } from "../chrome/ErrorBoundary";
import { SongView } from "./SongView";

export function SongArea() {
  return (
    <section className="song-area" data-testid="song-area">
      <ErrorBoundary view="song">
        <SongView />
      </ErrorBoundary>
    </section>
  );
}
