// The pad editor's first rows (name and colour, source) and its last (remove).
import { setApp, useApp } from "../../store";
import { useTexts } from "../../texts";
import { SOURCE_TEXT, STEM_TEXT } from "../../texts/options";
import { editDoc } from "../glue";
import { toggleSolo } from "../listen/player";
import { NumberField } from "./NumberField";
import { padEdit, ruleEdit, useSelectedPad } from "./edit";
import { PALETTE, SOURCES, ruleForSource, shownRule, sourceInfo } from "./pads";

export function NameRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  if (!sp) return null;
  const { song, pi, pad } = sp;
  return (
    <div className="ws-erow">
      <i className="ws-swatch big" style={{ background: pad.color }} />
      <input
        data-testid="pad-name"
        className="ws-text"
        value={pad.name}
        onChange={(e) => {
          const name = e.target.value;
          padEdit(pi, (p) => ({ ...p, name }), false);
        }}
      />
      {PALETTE.slice(0, 8).map((c, i) => (
        <button
          key={c}
          data-testid={"pad-color-" + (i + 1)}
          className={"ws-dotbtn" + (pad.color.toLowerCase() === c ? " ring" : "")}
          style={{ background: c }}
          onClick={() => padEdit(pi, (p) => ({ ...p, color: c }), true)}
        />
      ))}
      <label className="ws-check">
        <input
          type="checkbox"
          data-testid="pad-on"
          checked={pad.enabled}
          onChange={(e) => padEdit(pi, (p) => ({ ...p, enabled: e.target.checked }), true)}
        />
        {t("pad.enabled")}
      </label>
      <span data-testid="pad-count" className="ws-chip">
        {t("pads.presses", { n: song.presses?.[pi]?.length ?? 0 })}
      </span>
    </div>
  );
}

export function SourceRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  const solo = useApp((s) => s.solo);
  if (!sp) return null;
  const { pi, pad } = sp;
  const rule = pad.rule;
  const info = sourceInfo(rule.source);
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.source")}</span>
      <select
        data-testid="pad-source"
        className="ws-select"
        value={rule.source}
        onChange={(e) => ruleEdit(pi, (r) => ruleForSource(r, e.target.value))}
      >
        {SOURCES.map((s) => (
          <option key={s.id} value={s.id}>
            {t(SOURCE_TEXT[s.id])}
          </option>
        ))}
      </select>
      {info.stem && (
        <button
          data-testid="pad-solo"
          className={"ws-btn" + (solo.includes(info.stem) ? " lit" : "")}
          title={t("solo.padHint", { stem: t(STEM_TEXT[info.stem]) })}
          onClick={() => toggleSolo(info.stem!)}
        >
          {"🎧 " + t("solo.padBtn")}
        </button>
      )}
      {rule.source === "phrase" && (
        <>
          <span>{t("pad.phraseN")}</span>
          <NumberField
            testid="pad-bars"
            value={shownRule(rule).bars}
            min={1}
            max={64}
            onCommit={(v) => ruleEdit(pi, (r) => ({ ...r, bars: v }))}
          />
        </>
      )}
    </div>
  );
}

export function RemoveRow() {
  const t = useTexts();
  const pi = useApp((s) => s.pad);
  return (
    <div className="ws-erow">
      <button
        data-testid="pad-remove"
        className="ws-btn danger"
        onClick={() => {
          editDoc((d) => ({ ...d, pads: d.pads.filter((_, i) => i !== pi) }), true);
          setApp({ pad: Math.max(0, pi - 1), sel: [] });
        }}
      >
        {t("pad.remove")}
      </button>
    </div>
  );
}
