// The press panel over the pad editor while presses are chosen: what they
// press, a test press, and back to the pad's own target.
import { useEffect, useState } from "react";
import { api } from "../../api";
import { getApp, setApp, useApp, useSong } from "../../store";
import { useTexts } from "../../texts";
import type { Song } from "../../types";
import { messageText, targetName } from "../../targets/targets";
import { clockText } from "../timeline/format";
import { pressDetails, type PressDetail } from "./edits";
import * as A from "./actions";
import { PressOscRow } from "./PressOscRow";

export function PressPanel() {
  const t = useTexts();
  const song = useSong();
  const sel = useApp((s) => s.sel);
  const hasComp = useApp((s) => !!s.comp);
  const [sent, setSent] = useState<number | null>(null);
  useEffect(() => setSent(null), [sel]);
  useEffect(() => {
    if (hasComp) return;
    void api
      .resComp()
      .then((r) => {
        if (r?.comp && !getApp().comp) setApp({ comp: r.comp });
      })
      .catch(() => {});
  }, []);
  if (!song) return null;
  const details = pressDetails(song.doc, song.presses ?? [], sel);
  const own = details.filter((d) => d.own).length;
  const first = details.find((d) => d.targets.length);
  const test = async () => {
    if (!first) return;
    const answers = await Promise.all(first.targets.map((tg) => A.testTarget(tg, first.pi)));
    setSent(answers.reduce((a, b) => a + b, 0));
  };
  return (
    <div className="ws-press" data-testid="press-panel">
      <div className="ws-erow">
        <b data-testid="press-n">{t("press.title", { n: details.length })}</b>
        <span className="ws-note">{own ? t("press.ownN", { n: own }) : t("press.padN")}</span>
        <button data-testid="press-change" className="ws-btn" onClick={() => A.retargetPresses(getApp().sel)}>
          {t("press.change")}
        </button>
        <button
          data-testid="press-test"
          className="ws-btn"
          disabled={!first}
          title={t("press.testHint")}
          onClick={() => void test()}
        >
          {t("press.test")}
        </button>
        {sent !== null && (
          <span data-testid="press-sent" className="ws-ok">
            {t(sent === 1 ? "press.sentOne" : "press.sent", { n: sent })}
          </span>
        )}
        <button
          data-testid="press-reset"
          className="ws-btn"
          disabled={!own}
          title={t("press.resetHint")}
          onClick={() => A.resetOwnTargets(getApp().sel)}
        >
          {t("press.reset")}
        </button>
      </div>
      <PressList details={details} />
      <PressOscRow n={details.length} />
    </div>
  );
}

// The first chosen presses, each with what it presses.
function PressList({ details }: { details: PressDetail[] }) {
  const t = useTexts();
  const cues = useApp((s) => s.s?.tc?.cues);
  return (
    <div data-testid="press-list" className="ws-press-list">
      {details.slice(0, 6).map((d) => (
        <div key={d.pi + ":" + d.t} className="ws-press-item">
          <span className="mono">{clockText(d.t, 2)}</span>
          <span style={{ color: d.pad.color }}>{d.pad.name}</span>
          {d.own && <span className="ws-tag">{t("press.own")}</span>}
          {d.targets.length ? (
            d.targets.map((tg, i) => (
              <span key={i}>
                {targetName(tg, cues, t("tgt.midi"))}{" "}
                <span data-testid="press-osc-of" className="mono ws-note">
                  {messageText(tg, cues)}
                </span>
              </span>
            ))
          ) : (
            <span className="ws-warn">{t("press.none")}</span>
          )}
        </div>
      ))}
      {details.length > 6 && <div className="ws-note">{t("press.more", { n: details.length - 6 })}</div>}
    </div>
  );
}
