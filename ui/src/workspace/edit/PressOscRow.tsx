// The press panel's OSC row: one typed address for all chosen presses.
import { useState } from "react";
import { getApp } from "../../store";
import { useTexts } from "../../texts";
import { oscWarnKey, ptypeKey } from "../../texts/options";
import { assignTargetToPresses } from "./actions";
import { KindBadge } from "../../targets/Badges";
import { useRecognition } from "../../targets/recognition";
import { haveText, pressText, recognitionFine, targetFromAddress } from "../../targets/recognize";

export function PressOscRow({ n }: { n: number }) {
  const t = useTexts();
  const [text, setText] = useState("");
  const rec = useRecognition(text.trim() ? text : "");
  const ready = !!rec?.ok;
  const set = () => {
    if (!rec?.ok) return;
    if (assignTargetToPresses(getApp().sel, targetFromAddress(text, rec))) setText("");
  };
  return (
    <div className="ws-erow col">
      <div className="ws-erow">
        <span className="ws-label">{t("press.osc")}</span>
        <input
          data-testid="press-osc"
          className="ws-input mono"
          style={{ width: 360 }}
          placeholder="/composition/layers/1/clips/1/connect"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && set()}
        />
        <button data-testid="press-osc-set" className="ws-btn" disabled={!ready} onClick={set}>
          {t("press.oscSet", { n })}
        </button>
      </div>
      {text.trim() !== "" && (
        <div data-testid="press-osc-id" className={"pk-id " + (rec && recognitionFine(rec) ? "ws-ok" : rec ? "ws-warn" : "ws-note")}>
          {!rec ? (
            "…"
          ) : (
            <>
              {rec.ok && (
                <>
                  <KindBadge kind={rec.kind} />
                  <span>{`${t(ptypeKey(rec.param?.ptype))} · ${rec.name} · ${t("press.sends")} ${pressText(rec.args, rec.upArgs)}`}</span>
                </>
              )}
              {rec.warn && <span>{" ⚠ " + t(oscWarnKey(rec.warn), { have: haveText(rec) })}</span>}
            </>
          )}
        </div>
      )}
    </div>
  );
}
