// The pad editor's targets: one row per target, the "all at once" switch and
// how presses spread over several targets.
import { api } from "../../api";
import { useApp } from "../../store";
import { useTexts } from "../../texts";
import { SPREAD_HINT, SPREAD_TEXT, keyIn, msgKindKey, type Spread } from "../../texts/options";
import type { Target } from "../../types";
import { openPicker } from "../../targets/open";
import { ReachNote, TargetNotes } from "../../targets/TargetNotes";
import { isLearned, kindTag, learnedTitle, midiKeyText, targetName } from "../../targets/targets";
import { NumberField } from "./NumberField";
import { SharedKeyNote } from "./SharedKey";
import { padSharesKey } from "../../targets/sharedKey";
import { padEdit, useSelectedPad } from "./edit";
import { holdMs, shownPad } from "./pads";
import { countPressesPerTarget, swapIndexAt } from "./spread";

const SPREADS = Object.keys(SPREAD_TEXT) as Spread[];

function TargetRow({ tg, ti, count }: { tg: Target; ti: number; count: number | null }) {
  const t = useTexts();
  const cues = useApp((s) => s.s?.tc?.cues);
  const sp = useSelectedPad();
  if (!sp) return null;
  const { song, pi, pad } = sp;
  const test = () => void api.testTarget(tg, holdMs(pad, song.doc, song.analysis), pad).catch(() => {});
  return (
    <div className="ws-target" data-testid="target-row">
      <span className="ws-tag">{kindTag(tg)}</span>
      <span className="ws-tname">{targetName(tg, cues, t("tgt.midi"))}</span>
      {isLearned(tg) ? (
        <span className="ws-note" title={learnedTitle(tg, (k) => t(msgKindKey(k)))}>
          {t("pad.learnedN", { n: tg.msgs!.length })}
        </span>
      ) : (
        <span className="ws-addr mono">{tg.address ?? ""}</span>
      )}
      {tg.kind !== "midi" && <TargetNotes pad={pad} target={tg} />}
      <span className="ws-key mono" title={t("pad.keyHint")}>
        {midiKeyText(tg.key)}
      </span>
      {count !== null && (
        <span data-testid="target-n" className="ws-chip" title={t("spread.countHint")}>
          {t("pads.presses", { n: count })}
        </span>
      )}
      <button data-testid="target-test" className="ws-btn" title={t("pad.testHint")} onClick={test}>
        {t("pad.test")}
      </button>
      <button data-testid="target-edit" className="ws-btn" onClick={() => openPicker({ pad: pi, target: ti })}>
        ✎
      </button>
      <button
        data-testid="target-remove"
        className="ws-btn"
        onClick={() => padEdit(pi, (p) => ({ ...p, targets: p.targets.filter((_, j) => j !== ti) }), true)}
      >
        ✕
      </button>
      <ReachNote target={tg} />
    </div>
  );
}

function SpreadRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  if (!sp) return null;
  const { pi, pad } = sp;
  const shown = shownPad(pad);
  return (
    <div className="ws-erow" data-testid="spread">
      <span className="ws-label">{t("spread.title")}</span>
      <span className="ws-switch">
        {SPREADS.map((m) => (
          <button
            key={m}
            data-testid={"spread-" + m}
            className={"ws-btn" + (shown.spread === m ? " lit" : "")}
            title={t(SPREAD_HINT[m])}
            onClick={() => padEdit(pi, (p) => ({ ...p, spread: m }), true)}
          >
            {t(SPREAD_TEXT[m])}
          </button>
        ))}
      </span>
      {pad.spread === "bars" && (
        <>
          <NumberField
            testid="spread-bars-n"
            value={shown.spreadBars}
            min={1}
            max={64}
            onCommit={(v) => padEdit(pi, (p) => ({ ...p, spreadBars: v }), true)}
          />
          <span>{t("spread.barsN")}</span>
        </>
      )}
      <span className="ws-note">{t(keyIn(SPREAD_HINT, shown.spread, "spread.turnHint"))}</span>
    </div>
  );
}

export function Targets() {
  const t = useTexts();
  const sp = useSelectedPad();
  if (!sp) return null;
  const { song, pi, pad } = sp;
  const targets = pad.targets ?? [];
  const presses = song.presses?.[pi] ?? [];
  const counts = countPressesPerTarget(pad, presses, (p) => swapIndexAt(pad.swaps, p.t) >= 0);
  const showCounts = targets.length > 1 && !pad.all;
  return (
    <div className="ws-erow col">
      <span className="ws-label" title={t("pad.targetsHint")}>
        {t("pad.targets")}
      </span>
      {targets.map((tg, ti) => (
        <TargetRow key={ti} tg={tg} ti={ti} count={showCounts ? (counts[ti] ?? 0) : null} />
      ))}
      {padSharesKey(pad) && <SharedKeyNote />}
      <div className="ws-erow">
        <button data-testid="target-add" className="ws-btn" onClick={() => openPicker({ pad: pi, target: null })}>
          {t("pad.addTarget")}
        </button>
      </div>
      {targets.length > 1 && (
        <label className="ws-check" title={t("pad.allHint")}>
          <input
            type="checkbox"
            data-testid="pad-all"
            checked={!!pad.all}
            onChange={(e) => padEdit(pi, (p) => ({ ...p, all: e.target.checked }), true)}
          />
          {t("pad.all")}
          <span className="ws-note">{t(pad.all ? "pad.allHint" : "pad.targetsHint")}</span>
        </label>
      )}
      {targets.length > 1 && !pad.all && <SpreadRow />}
    </div>
  );
}
