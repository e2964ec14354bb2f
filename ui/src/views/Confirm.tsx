// The confirmation window: a question with cancel and a confirming button,
// and for some questions a second way to go on.
import { useRef } from "react";
import { useModal } from "../chrome/modal";
import { answerConfirm } from "../shell/actions";
import { useApp } from "../store";
import { useTexts } from "../texts";

export function Confirm() {
  const req = useApp((s) => s.confirm);
  const t = useTexts();
  const yes = useRef<HTMLButtonElement>(null);
  const scrim = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useModal(!!req, scrim, box, yes);
  if (!req) return null;
  return (
    <div
      className="scrim"
      data-testid="confirm"
      ref={scrim}
      onPointerDown={(e) => e.target === e.currentTarget && answerConfirm(false)}
    >
      <div className="modal confirm" role="alertdialog" aria-modal="true" ref={box}>
        <h2>{t(req.title)}</h2>
        <p>{t(req.text, req.values)}</p>
        <div className="row end">
          <button data-testid="confirm-no" className="btn" onClick={() => answerConfirm(false)}>
            {t("confirm.cancel")}
          </button>
          {req.alt && (
            <button data-testid="confirm-alt" className="btn" onClick={() => answerConfirm("alt")}>
              {t(req.alt, req.values)}
            </button>
          )}
          <button
            data-testid="confirm-yes"
            ref={yes}
            className={req.danger ? "btn primary" : "btn"}
            onClick={() => answerConfirm(true)}
          >
            {t(req.ok, req.values)}
          </button>
        </div>
      </div>
    </div>
  );
}
