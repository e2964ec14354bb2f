// The keyboard window: every shortcut of the page, grouped.
import { useRef } from "react";
import { useModal } from "../chrome/modal";
import { setApp, useApp } from "../store";
import { useTexts } from "../texts";
import { isMac } from "../shell/menu";
import { KEY_GROUPS, keyCap } from "../shell/keyRows";

export function KeysPanel() {
  const open = useApp((s) => s.keysOpen);
  const t = useTexts();
  const scrim = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useModal(open, scrim, box);
  if (!open) return null;
  const mac = isMac();
  const close = () => setApp({ keysOpen: false });
  return (
    <div className="scrim" ref={scrim} onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal keys" data-testid="keys-panel" role="dialog" aria-modal="true" ref={box}>
        <div className="modal-head">
          <h2>⌨ {t("keys.title")}</h2>
          <button className="icon" data-testid="keys-close" onClick={close}>
            ✕
          </button>
        </div>
        <div className="keys-grid">
          {KEY_GROUPS.map((g) => (
            <section key={g.title}>
              <h3>{t(g.title)}</h3>
              {g.rows.map(([cap, text]) => (
                <div className="key-row" data-testid="key-row" key={text}>
                  <kbd>{keyCap(cap, mac)}</kbd>
                  <span>{t(text)}</span>
                </div>
              ))}
            </section>
          ))}
        </div>
        <p className="note">{t("keys.note")}</p>
        <p className="note" data-testid="keys-tab-note">
          {t("keys.tabNote")}
        </p>
      </div>
    </div>
  );
}
