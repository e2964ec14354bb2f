import { useEffect, useRef } from "react";
import { answerConfirm } from "../shell/actions";
import { useApp } from "../store";
import { useTexts } from "../texts";

export function Confirm() {
  const req = useApp((s) => s.confirm);
  const t = useTexts();
  const yes = useRef<HTMLButtonElement>(null);
  useEffect(() => yes.current?.focus(), [req]);
  if (!req) return null;
  return (
    <div className="scrim" data-testid="confirm" onPointerDown={(e) => e.target === e.currentTarget && answerConfirm(false)}>
      <div className="modal confirm">
        <h2>{t(req.title)}</h2>
        <p>{t(req.text, req.values)}</p>
        <div className="row end">
          <button data-testid="confirm-no" className="btn" onClick={() => answerConfirm(false)}>{t("confirm.cancel")}</button>
          <button data-testid="confirm-yes" ref={yes} className={req.danger ? "btn primary" : "btn"} onClick={() => answerConfirm(true)}>
            {t(req.ok)}
          </button>
        </div>
      </div>
    </div>
  );
}
