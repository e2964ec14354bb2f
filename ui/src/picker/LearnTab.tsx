// The MIDI learning tab of the picker: press a key, take what it does.
import { useTexts } from "../texts";
import { msgKindKey } from "../texts/options";
import type { Target, TargetMsg } from "../types";
import { pressText } from "../targets/recognize";

export interface LearnState {
  waiting: boolean;
  ports: string;
  missing: string[];
  error: string;
  timeout: boolean;
  result: { name: string; msgs: TargetMsg[]; error?: string; preset?: string } | null;
  skip: { name: string; ui: boolean } | null;
}
export const LEARN0: LearnState = {
  waiting: false,
  ports: "",
  missing: [],
  error: "",
  timeout: false,
  result: null,
  skip: null,
};

export function LearnTab(p: {
  learn: LearnState;
  cand: Target | null;
  onStart: () => void;
  onStep: (i: number, v: number) => void;
}) {
  const t = useTexts();
  const { learn } = p;
  const r = learn.result;
  return (
    <>
      <p className="ws-note">{t("tgt.learnHint")}</p>
      <button data-testid="learn-start" className={"ws-btn" + (learn.waiting ? " lit" : "")} onClick={p.onStart}>
        {t("tgt.learnStart")}
      </button>
      {learn.waiting && (
        <div data-testid="learn-wait" className="ws-note">
          {t("tgt.learnWait", { ports: learn.ports || "–" })}
        </div>
      )}
      {learn.waiting && learn.missing.length > 0 && (
        <div data-testid="learn-missing" className="ws-warn">
          {t("tgt.learnMissing", { devs: learn.missing.join(", ") })}
        </div>
      )}
      {learn.waiting && learn.error && <div className="ws-warn">{t("tgt.learnNoMap", { error: learn.error })}</div>}
      {learn.waiting && learn.skip && (
        <div data-testid="learn-skip" className="ws-warn">
          {t(learn.skip.ui ? "tgt.learnSkipUi" : "tgt.learnSkip", { name: learn.skip.name })}
        </div>
      )}
      {learn.timeout && (
        <div data-testid="learn-timeout" className="ws-warn">
          {t("tgt.learnTimeout")}
        </div>
      )}
      {r && r.msgs.length > 0 && (
        <div data-testid="learn-got" className="pk-list">
          <b>{t("tgt.learnGot", { name: r.name, n: r.msgs.length })}</b>
          {(p.cand?.msgs ?? r.msgs).map((m, i) => (
            <div key={i} className="pk-row">
              <span className="ws-tag">{t(msgKindKey(m.kind))}</span>
              <span className="mono">{m.address}</span>
              {m.kind === "step" ? (
                <select
                  data-testid="learn-step"
                  className="ws-select"
                  title={t("tgt.stepHint")}
                  value={Number(m.args?.[0]?.value ?? 0)}
                  onChange={(e) => p.onStep(i, Number(e.target.value))}
                >
                  {Array.from({ length: Math.max(2, Number(m.choices) || 0) }, (_, v) => (
                    <option key={v} value={v}>
                      {t("tgt.stepOpt", { n: v })}
                    </option>
                  ))}
                </select>
              ) : (
                <span className="mono ws-note">{pressText(m.args, m.upArgs)}</span>
              )}
            </div>
          ))}
        </div>
      )}
      {r && !r.msgs.length && (
        <div data-testid="learn-none" className="ws-warn">
          {r.error ? t("tgt.learnNoMap", { error: r.error }) : t("tgt.learnNone", { preset: r.preset || "?" })}
        </div>
      )}
    </>
  );
}
