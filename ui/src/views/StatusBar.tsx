// The status bar: the latest fired presses and the event and fire counts.
import { formatLate, highChannelKey } from "../shell/format";
import { useApp } from "../store";
import { useTexts } from "../texts";
import type { FiredPress } from "../types";

const SHOWN = 14;

function Record({ r }: { r: FiredPress }) {
  const t = useTexts();
  const tip = `${r.label} · ${r.tSong.toFixed(3)} s · frame ${r.frame.toFixed(2)}`;
  return (
    <span className="rec" data-testid="log-rec" title={tip}>
      <i style={{ color: r.color }}>●</i>
      {r.pad}
      {r.rec && <b className="tag">{t("log.rec")}</b>}
      {r.rec && r.live && "+"}
      {r.live && <b className="tag live">{t("log.live")}</b>}
      {r.live && <span className="mono late">{formatLate(r.lateMs)}</span>}
    </span>
  );
}

export function StatusBar() {
  const t = useTexts();
  const log = useApp((s) => s.log);
  const fired = useApp((s) => s.fired ?? 0);
  const snapFired = useApp((s) => s.s?.fired ?? 0);
  const events = useApp((s) => s.s?.schedule?.events ?? 0);
  const warn = useApp(
    (s) =>
      s.s?.settings?.when === "play" &&
      !!s.s?.link?.linked &&
      (s.s?.tc?.cues ?? []).some((c) => highChannelKey(c.midiKey)),
  );
  return (
    <footer className="status" data-testid="status">
      <b>{t("log.title")}</b>
      {warn && (
        <span className="warn" data-testid="warn-play">
          {"⚠ " + t("warn.play")}
        </span>
      )}
      {!log.length && !warn && <span className="dim">{t("log.empty")}</span>}
      <span className="recs">
        {log.slice(0, SHOWN).map((r, i) => (
          <Record key={`${r.ms}-${i}`} r={r} />
        ))}
      </span>
      <span className="counts mono" data-testid="counts">{`${events} ● · ${Math.max(fired, snapFired)}`}</span>
    </footer>
  );
}
