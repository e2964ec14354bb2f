// The pad editor's rows of how a press plays: mode, hold length, float range.
import { useEffect, useState } from "react";
import { useApp } from "../../store";
import { useTexts } from "../../texts";
import { KIND_WHY, PAD_MODE_TEXT } from "../../texts/options";
import { NumberField } from "./NumberField";
import { Slider } from "./Slider";
import { padEdit, useSelectedPad } from "./edit";
import { modeKey, modeNoteShown, shownMode } from "./notes";
import { shownPad } from "./pads";

const HOLD_QUICK = [0.25, 0.5, 1, 2, 4] as const;
const HOLD_QUICK_TEXT = ["1/4", "1/2", "1", "2", "4"];

// The page time, renewed every second while a timed note may show.
function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [active]);
  return active ? Math.max(now, Date.now()) : now;
}

export function ModeRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  const note = useApp((s) => s.modeNote);
  const now = useNow(!!note);
  if (!sp) return null;
  const { pi, pad } = sp;
  const mode = shownMode(pad.mode);
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.mode")}</span>
      <span className="ws-switch">
        {(["trigger", "flash", "float"] as const).map((m) => (
          <button
            key={m}
            data-testid={"mode-" + m}
            className={"ws-btn" + (mode === m ? " lit" : "")}
            onClick={() => padEdit(pi, (p) => ({ ...p, mode: m }), true)}
          >
            {t(PAD_MODE_TEXT[m])}
          </button>
        ))}
      </span>
      {modeNoteShown(note, pi, pad.mode, now) && (
        <span data-testid="mode-auto" className="ws-note">
          {t("kind.auto", { mode: t(modeKey(pad.mode)), why: t(KIND_WHY[note!.why]) })}
        </span>
      )}
    </div>
  );
}

export function HoldRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  const mode = sp ? shownMode(sp.pad.mode) : "trigger";
  if (!sp || (mode !== "flash" && mode !== "float")) return null;
  const { pi, pad } = sp;
  const shown = shownPad(pad);
  const holdBeats = shown.holdBeats;
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.holdFor")}</span>
      {holdBeats > 0 ? (
        <NumberField
          testid="pad-hold-beats"
          value={holdBeats}
          min={0.0625}
          max={64}
          step={0.0625}
          onCommit={(v) => padEdit(pi, (p) => ({ ...p, holdBeats: v }), false)}
        />
      ) : (
        <NumberField
          testid="pad-hold-ms"
          value={shown.flashMs}
          min={20}
          max={60000}
          onCommit={(v) => padEdit(pi, (p) => ({ ...p, flashMs: v }), false)}
        />
      )}
      <span className="ws-switch">
        <button
          data-testid="hold-ms"
          className={"ws-btn" + (holdBeats > 0 ? "" : " lit")}
          onClick={() => padEdit(pi, (p) => ({ ...p, holdBeats: 0 }), true)}
        >
          {t("pad.unitMs")}
        </button>
        <button
          data-testid="hold-beats"
          className={"ws-btn" + (holdBeats > 0 ? " lit" : "")}
          onClick={() => padEdit(pi, (p) => ({ ...p, holdBeats: (p.holdBeats ?? 0) > 0 ? p.holdBeats : 1 }), true)}
        >
          {t("pad.unitBeats")}
        </button>
      </span>
      {holdBeats > 0 &&
        HOLD_QUICK.map((b, i) => (
          <button
            key={b}
            data-testid={"hold-quick-" + b}
            className={"ws-btn" + (holdBeats === b ? " lit" : "")}
            onClick={() => padEdit(pi, (p) => ({ ...p, holdBeats: b }), true)}
          >
            {HOLD_QUICK_TEXT[i]}
          </button>
        ))}
    </div>
  );
}

export function FloatRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  if (!sp || shownMode(sp.pad.mode) !== "float") return null;
  const { pi, pad } = sp;
  const shown = shownPad(pad);
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("pad.floatRow")}</span>
      <span>{t("pad.floatFrom")}</span>
      <Slider
        testid="float-from"
        value={shown.floatFrom}
        onChange={(v) => padEdit(pi, (p) => ({ ...p, floatFrom: v }), false)}
      />
      <span>{t("pad.floatTo")}</span>
      <Slider
        testid="float-to"
        value={shown.floatTo}
        onChange={(v) => padEdit(pi, (p) => ({ ...p, floatTo: v }), false)}
      />
      <span className="ws-note">{t("pad.floatHint")}</span>
    </div>
  );
}
