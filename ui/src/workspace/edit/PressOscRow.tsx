// The press panel's OSC row: one typed address for all chosen presses.
import { useState } from "react";
import { getApp } from "../../store";
import { useTexts } from "../../texts";
import { assignTargetToPresses } from "./actions";
import { OscIdLine } from "../../targets/OscIdLine";
import { useRecognition } from "../../targets/recognition";
import { pressText, targetFromAddress } from "../../targets/recognize";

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
        <OscIdLine rec={rec} testid="press-osc-id" sends={rec ? pressText(rec.args, rec.upArgs) : ""} />
      )}
    </div>
  );
}
