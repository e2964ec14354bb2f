// Resolume on this computer: what its preference files say about its ports,
// and the A–Z check that presses every kind of control and reads it back.
import { useEffect, useRef, useState } from "react";
import { api, quiet, type ResPrefs } from "../api";
import { canOpenReport, followCheck, statusLine, type CheckFollower, type CheckStatus } from "../shell/resCheck";
import { useTexts } from "../texts";

function PrefsNote({ prefs }: { prefs: ResPrefs | null }) {
  const t = useTexts();
  const port = (x?: { on: boolean; port: number }) =>
    !x ? "—" : x.on ? String(x.port) : `${t("set.resOff")} ${x.port}`;
  return (
    <div data-testid="res-prefs">
      {prefs?.app ? (
        <>
          {t("set.resPrefs", {
            app: prefs.app,
            ver: prefs.version ?? "",
            inn: port(prefs.oscIn),
            web: port(prefs.web),
          })}
          {prefs.sendTo && (
            <>
              {" · "}
              <b>{t("set.resSendTo", { host: prefs.sendTo.host, port: prefs.sendTo.port })}</b>
            </>
          )}
          {prefs.oscIn && !prefs.oscIn.on && <div className="err">{t("set.resInOff")}</div>}
          {prefs.web && !prefs.web.on && <div className="err">{t("set.resWebOff")}</div>}
        </>
      ) : (
        t("set.resNoPrefs")
      )}
    </div>
  );
}

const checkCommands = { status: api.resCheckStatus, start: api.resCheckStart, stop: api.resCheckStop };

function CheckAsk({ onStart, onCancel }: { onStart: (all: boolean) => void; onCancel: () => void }) {
  const t = useTexts();
  return (
    <div className="res-check-ask" data-testid="res-check-ask">
      <p>{t("set.resCheckWarn")}</p>
      <div className="row">
        <button className="btn primary" data-testid="res-check-go" onClick={() => onStart(false)}>
          {t("set.resCheckGo")}
        </button>
        <button className="btn" data-testid="res-check-all" onClick={() => onStart(true)}>
          {t("set.resCheckAll")}
        </button>
        <button className="btn" data-testid="res-check-cancel" onClick={onCancel}>
          {t("confirm.cancel")}
        </button>
      </div>
    </div>
  );
}

function CheckBlock() {
  const t = useTexts();
  const [status, setStatus] = useState<CheckStatus | null>(null);
  const [asking, setAsking] = useState(false);
  const follower = useRef<CheckFollower | null>(null);
  useEffect(() => {
    const f = followCheck(checkCommands, setStatus);
    follower.current = f;
    void f.load();
    return () => f.close();
  }, []);
  const start = (all: boolean) => {
    setAsking(false);
    void follower.current?.start(all);
  };
  const line = statusLine(status, t("set.resChecking"));
  return (
    <>
      <div className="row">
        {status?.running ? (
          <button
            className="btn"
            data-testid="res-check-stop"
            onClick={() => void follower.current?.stop(t("set.resCheckStopped"))}
          >
            {"■ " + t("set.resCheckStopBtn")}
          </button>
        ) : (
          <button className="btn" data-testid="res-check" onClick={() => setAsking(true)}>
            {t("set.resCheck")}
          </button>
        )}
        {canOpenReport(status) && (
          <button className="btn" data-testid="res-check-open" onClick={() => void quiet(api.openPath(status!.report))}>
            {t("set.resCheckOpen")}
          </button>
        )}
      </div>
      {asking && !status?.running && <CheckAsk onStart={start} onCancel={() => setAsking(false)} />}
      {line && (
        <div className={"res-check-status mono " + line.tone} data-testid="res-check-status">
          <div>{line.text}</div>
          {line.errors.map((e, i) => (
            <div key={i} className="err">
              {e}
            </div>
          ))}
        </div>
      )}
    </>
  );
}

export function ResolumeHere() {
  const [prefs, setPrefs] = useState<ResPrefs | null>(null);
  useEffect(() => {
    void quiet(api.resPrefs()).then((p) => p && setPrefs(p));
  }, []);
  return (
    <div className="res-here" data-testid="res-here">
      <PrefsNote prefs={prefs} />
      <CheckBlock />
    </div>
  );
}
