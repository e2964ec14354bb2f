// The pad editor's rows of the pad's rule: which presses its source gives.
import { getApp } from "../../store";
import { useTexts } from "../../texts";
import { GRID_TEXT, SECTION_TEXT, type Grid, type SectionKind } from "../../texts/options";
import { NumberField } from "./NumberField";
import { Slider } from "./Slider";
import { ruleEdit, useSelectedPad } from "./edit";
import { beatsPerBarOf, round1, ruleWithMax, ruleWithMin, shownRule, sourceInfo, toggleKind, togglePos } from "./pads";

const KINDS = Object.keys(SECTION_TEXT) as SectionKind[];
const GRIDS = Object.keys(GRID_TEXT) as Grid[];

// The selected pad's index, rule, shown rule fields and source flags.
function useRule() {
  const sp = useSelectedPad();
  if (!sp) return null;
  const rule = sp.pad.rule;
  return { ...sp, rule, shown: shownRule(rule), info: sourceInfo(rule.source) };
}

export function SensRow() {
  const t = useTexts();
  const r = useRule();
  if (!r?.info.sens) return null;
  const { pi, shown, info } = r;
  return (
    <div className="ws-erow">
      <span className="ws-label" title={t("pad.minHint")}>
        {t("pad.min")}
      </span>
      <Slider testid="pad-min" value={shown.min} onChange={(v) => ruleEdit(pi, (x) => ruleWithMin(x, v))} />
      {info.max && (
        <>
          <span title={t("pad.maxHint")}>{t("pad.max")}</span>
          <Slider testid="pad-max" value={shown.max} onChange={(v) => ruleEdit(pi, (x) => ruleWithMax(x, v))} />
        </>
      )}
    </div>
  );
}

export function BarRow() {
  const t = useTexts();
  const r = useRule();
  if (!r?.info.bar) return null;
  const { pi, shown, song } = r;
  const k = beatsPerBarOf(song.analysis, song.doc);
  return (
    <div className="ws-erow" title={t("pad.barHint")}>
      <span className="ws-label">{t("pad.bar")}</span>
      <span>{t("pad.perBar")}</span>
      <NumberField
        testid="pad-perbar"
        value={shown.perBar}
        min={0}
        max={32}
        onCommit={(v) => ruleEdit(pi, (x) => ({ ...x, perBar: v }))}
      />
      <span>{shown.perBar > 0 ? t("pad.perBarN") : t("pad.perBarAll")}</span>
      <span>{" · " + t("pad.pos")}</span>
      {[...Array.from({ length: Math.min(8, k) }, (_, i) => i + 1), 0].map((n) => (
        <button
          key={n}
          data-testid={"pad-pos-" + n}
          className={"ws-btn" + (shown.pos.includes(n) ? " lit" : "")}
          onClick={() => ruleEdit(pi, (x) => ({ ...x, pos: togglePos(x.pos, n) }))}
        >
          {n ? t("pad.posBeat", { n }) : t("pad.posOff")}
        </button>
      ))}
      {shown.pos.length > 0 && (
        <button data-testid="pad-pos-all" className="ws-btn" onClick={() => ruleEdit(pi, (x) => ({ ...x, pos: [] }))}>
          {t("pad.posAll")}
        </button>
      )}
    </div>
  );
}

export function GrooveRow() {
  const t = useTexts();
  const r = useRule();
  if (!r || !(r.info.pattern || r.info.snap)) return null;
  const { pi, rule, info } = r;
  return (
    <div className="ws-erow">
      {info.pattern && (
        <label className="ws-check">
          <input
            type="checkbox"
            data-testid="pad-pattern"
            checked={!!rule.pattern}
            onChange={(e) => ruleEdit(pi, (x) => ({ ...x, pattern: e.target.checked }))}
          />
          {t("pad.pattern")}
        </label>
      )}
      {info.snap && (
        <label className="ws-check">
          <input
            type="checkbox"
            data-testid="pad-snap"
            checked={!!rule.snap}
            onChange={(e) =>
              ruleEdit(pi, (x) => ({
                ...x,
                snap: e.target.checked,
                grid: e.target.checked && (x.grid ?? "any") === "any" ? "sixteenth" : x.grid,
              }))
            }
          />
          {t("pad.snap")}
        </label>
      )}
      <span className="ws-note">{t(rule.snap ? "pad.snapHint" : "pad.patternHint")}</span>
    </div>
  );
}

export function GridRow() {
  const t = useTexts();
  const r = useRule();
  if (!r) return null;
  const { pi, shown } = r;
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.grid")}</span>
      <span className="ws-switch">
        {GRIDS.map((g) => (
          <button
            key={g}
            data-testid={"grid-" + g}
            className={"ws-btn" + (shown.grid === g ? " lit" : "")}
            onClick={() => ruleEdit(pi, (x) => ({ ...x, grid: g }))}
          >
            {t(GRID_TEXT[g])}
          </button>
        ))}
      </span>
    </div>
  );
}

export function EveryRow() {
  const t = useTexts();
  const r = useRule();
  if (!r) return null;
  const { pi, shown } = r;
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.every")}</span>
      <NumberField
        testid="pad-every"
        value={shown.every}
        min={1}
        max={64}
        onCommit={(v) => ruleEdit(pi, (x) => ({ ...x, every: v }))}
      />
      <span>{t("pad.everyN") + " · " + t("pad.skip")}</span>
      <NumberField
        testid="pad-skip"
        value={shown.skip}
        min={0}
        max={999}
        onCommit={(v) => ruleEdit(pi, (x) => ({ ...x, skip: v }))}
      />
      <span>{" · " + t("pad.gap")}</span>
      <NumberField
        testid="pad-gap"
        value={shown.minGapMs}
        min={0}
        max={10000}
        onCommit={(v) => ruleEdit(pi, (x) => ({ ...x, minGapMs: v }))}
      />
      <span>{t("pad.unitMs")}</span>
    </div>
  );
}

export function LevelsRow() {
  const t = useTexts();
  const r = useRule();
  if (!r) return null;
  const { pi, shown } = r;
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.levels")}</span>
      {(["levelMin", "levelMax"] as const).map((f) => (
        <select
          key={f}
          data-testid={"pad-" + f.toLowerCase()}
          className="ws-select"
          value={shown[f]}
          onChange={(e) => ruleEdit(pi, (x) => ({ ...x, [f]: Number(e.target.value) }))}
        >
          {[1, 2, 3, 4, 5].map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      ))}
      <span>{" · " + t("pad.kinds")}</span>
      {KINDS.map((kd) => (
        <button
          key={kd}
          data-testid={"pad-kind-" + kd}
          className={"ws-btn" + (shown.kinds.includes(kd) ? " lit" : "")}
          onClick={() => ruleEdit(pi, (x) => ({ ...x, kinds: toggleKind(x.kinds, kd) }))}
        >
          {t(SECTION_TEXT[kd])}
        </button>
      ))}
    </div>
  );
}

export function RangesRow() {
  const t = useTexts();
  const r = useRule();
  if (!r) return null;
  const { pi, shown } = r;
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.ranges")}</span>
      {shown.ranges.map((rg, i) => (
        <span key={i} className="ws-chip" data-testid="pad-range">
          {`${rg[0].toFixed(1)}–${rg[1].toFixed(1)} s `}
          <button
            className="ws-x"
            data-testid="pad-range-remove"
            onClick={() => ruleEdit(pi, (x) => ({ ...x, ranges: (x.ranges ?? []).filter((_, j) => j !== i) }))}
          >
            ✕
          </button>
        </span>
      ))}
      <button
        data-testid="pad-range-add"
        className="ws-btn"
        onClick={() => {
          const v = getApp().view;
          ruleEdit(pi, (x) => ({ ...x, ranges: [...(x.ranges ?? []), [round1(v.start), round1(v.start + v.span)]] }));
        }}
      >
        {t("pad.rangeAdd")}
      </button>
      {(shown.added.length > 0 || shown.removed.length > 0) && (
        <button
          data-testid="pad-manual-clear"
          className="ws-btn"
          onClick={() => ruleEdit(pi, (x) => ({ ...x, added: [], removed: [] }))}
        >
          {`${t("pad.manualClear")} (${shown.added.length}+${shown.removed.length}−)`}
        </button>
      )}
    </div>
  );
}
