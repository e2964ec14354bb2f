// The pad's word that a target of it sends the overflow MIDI key, shared with
// other targets: in the pad editor and on the pad's tile.
import { useApp, useSong } from "../../store";
import { useTexts } from "../../texts";
import { sharedKeyCount } from "../../targets/sharedKey";

function useSharedN(): number {
  const song = useSong();
  const fromEngine = useApp((s) => (s.hash ? s.sharedKeyN[s.hash] : undefined));
  return song ? sharedKeyCount(song.doc, fromEngine) : 0;
}

export function SharedKeyNote() {
  const t = useTexts();
  const n = useSharedN();
  return (
    <div className="ws-erow">
      <span data-testid="pad-sharedkey" className="ws-warn" title={t("pad.sharedKeyHint")}>
        {t("pad.sharedKey", { n: String(n) })}
      </span>
    </div>
  );
}

export function SharedKeyMark() {
  const t = useTexts();
  const n = useSharedN();
  return (
    <span data-testid="pad-sharedkey-mark" className="pad-warn key" title={t("pad.sharedKeyTile", { n: String(n) })}>
      ♪
    </span>
  );
}
