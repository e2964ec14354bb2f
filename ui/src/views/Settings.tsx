import { useEffect, useRef, useState } from "react";
import { api, quiet, type ResPrefs } from "../api";
import { isMac } from "../chrome/menu";
import { setUiAuto, stepUiScale } from "../chrome/ui";
import { loadSong } from "../shell/doc";
import { clampLatency, hostOrDefault, portChoices, readNumber } from "../shell/fields";
import { getApp, setApp, useApp } from "../store";
import { setLanguage, useTexts } from "../texts";
import type { Settings as S } from "../types";

const send = (patch: Partial<S>) => void quiet(api.setSettings(patch));

// Keeps its own text while typing; takes the stored value whenever it changes.
function NumberField({ id, value, whole, onValue }: { id: string; value: number; whole?: boolean; onValue: (n: number) => void }) {
  const [text, setText] = useState(String(value ?? ""));
  useEffect(() => setText(String(value ?? "")), [value]);
  const commit = () => {
    const n = readNumber(text, whole);
    if (n === null) setText(String(value ?? ""));
    else onValue(n);
  };
  return (
    <input data-testid={id} className="field mono" value={text} inputMode="decimal" onChange={(e) => setText(e.target.value)}
      onBlur={commit} onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()} />
  );
}

function TextField({ id, value, onValue }: { id: string; value: string; onValue: (s: string) => void }) {
  const [text, setText] = useState(value ?? "");
  useEffect(() => setText(value ?? ""), [value]);
  return (
    <input data-testid={id} className="field" value={text} onChange={(e) => setText(e.target.value)}
      onBlur={() => onValue(text.trim())} onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()} />
  );
}

function Check({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="check">
      <input type="checkbox" data-testid={id} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function ResolumeHere() {
  const t = useTexts();
  const [prefs, setPrefs] = useState<ResPrefs | null>(null);
  useEffect(() => {
    void quiet(api.resPrefs()).then((p) => p && setPrefs(p));
  }, []);
  const port = (x?: { on: boolean; port: number }) => (!x ? "—" : x.on ? String(x.port) : `${t("set.resOff")} ${x.port}`);
  return (
    <div className="res-here" data-testid="res-here">
      <div data-testid="res-prefs">
        {prefs?.app ? (
          <>
            {t("set.resPrefs", { app: prefs.app, ver: prefs.version ?? "", inn: port(prefs.oscIn), web: port(prefs.web) })}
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
    </div>
  );
}

function ResolumeBlock({ s }: { s: S }) {
  const t = useTexts();
  const linked = useApp((st) => !!st.s?.link?.linked);
  const [status, setStatus] = useState<Record<string, unknown> | null>(null);
  const res = s.resolume;
  const put = (patch: Partial<S["resolume"]>) => send({ resolume: { ...res, ...patch } });
  const refresh = async () => {
    const r = await quiet(api.resRefresh());
    if (!r) return;
    setApp({ comp: r.comp });
    setStatus(r.status);
  };
  return (
    <div className="col">
      <label>{t("set.resHost")}</label>
      <TextField id="set-res-host" value={res.host} onValue={(v) => put({ host: hostOrDefault(v) })} />
      <label>{t("set.resRest")}</label>
      <NumberField id="set-res-rest" value={res.restPort} whole onValue={(n) => put({ restPort: n })} />
      <label>{t("set.resOsc")}</label>
      <NumberField id="set-res-osc" value={res.oscPort} whole onValue={(n) => put({ oscPort: n })} />
      <Check id="set-osc-from-tc" label={t("set.oscFromTc")} checked={res.oscFromTc} onChange={(on) => put({ oscFromTc: on })} />
      {res.oscFromTc && linked && <div className="hint" data-testid="osc-from-tc-on">{t("set.oscFromTcOn")}</div>}
      <button className="btn" data-testid="res-refresh" onClick={() => void refresh()}>{"↻ " + t("tgt.resRefresh")}</button>
      {status && (
        <div data-testid="res-status" className={status.ok ? "ok" : "err"}>
          {status.ok
            ? `OK · ${status.layers} layers · ${status.clips} clips · ${status.ms} ms`
            : status.webOff ? t("set.resWebOff") : String(status.error ?? "")}
        </div>
      )}
      <ResolumeHere />
    </div>
  );
}

function Window({ s }: { s: S }) {
  const t = useTexts();
  const info = useApp((st) => st.info);
  const midi = useApp((st) => st.s?.midi);
  const ui = useApp((st) => st.ui);
  const hash = useApp((st) => st.hash);
  const songName = useApp((st) => st.song?.doc.name);
  const [ports, setPorts] = useState<string[]>([]);
  useEffect(() => {
    void quiet(api.midiPorts()).then((p) => Array.isArray(p) && setPorts(p));
  }, []);
  const windows = info?.os === "windows";
  const close = () => setApp({ settingsOpen: false });
  const exportPads = async () => {
    const path = await api.pickSave((songName || "pads") + ".tavrik");
    if (path && hash) await quiet(api.exportSong(hash, path));
  };
  const importPads = async () => {
    const path = await api.pickOpen();
    if (!path || !hash) return;
    await quiet(api.importPads(hash, path));
    if (getApp().hash === hash) await loadSong(hash);
  };
  const midiHint = windows ? t("set.midiWinHint") : midi?.error ? midi.error : midi?.name ? "● " + midi.name : "";
  return (
    <div className="modal settings" data-testid="settings">
      <div className="modal-head">
        <h2>{t("set.title")}</h2>
        <small>{`Tavrik ${info?.version ?? ""}`}</small>
      </div>
      <div className="block two">
        <div className="col">
          <label>{t("set.lang")}</label>
          <select data-testid="set-lang" value={s.lang === "en" ? "en" : "vi"} onChange={(e) => {
            setLanguage(e.target.value);
            send({ lang: e.target.value });
          }}>
            <option value="vi">Tiếng Việt</option>
            <option value="en">English</option>
          </select>
          <label title={t("set.latencyHint")}>{t("set.latency")}</label>
          <NumberField id="set-latency" value={s.latencyMs} onValue={(n) => send({ latencyMs: clampLatency(n) })} />
          <div className="hint">{t("set.latencyHint")}</div>
          <Check id="set-live-osc" label={t("set.liveOsc")} checked={s.liveOsc} onChange={(on) => send({ liveOsc: on })} />
          <Check id="set-midi-out" label={t("set.midiOut")} checked={s.midiOut} onChange={(on) => send({ midiOut: on })} />
          <label>{t("set.midiPort")}</label>
          <select data-testid="set-midi-port" value={s.midiPort} onChange={(e) => send({ midiPort: e.target.value })}>
            {portChoices(ports.includes(s.midiPort) || !s.midiPort ? ports : [...ports, s.midiPort], windows).map((p) => (
              <option key={p || "-"} value={p}>{p || (windows ? "—" : t("set.midiVirtual"))}</option>
            ))}
          </select>
          {midiHint && <div className="hint" data-testid="midi-hint">{midiHint}</div>}
        </div>
        <div className="col">
          <label>{t("set.ui")}</label>
          <div className="hint">{t("set.uiHint")}</div>
          <Check id="ui-auto" label={t("set.uiAuto")} checked={ui.auto !== false} onChange={setUiAuto} />
          <div className="row">
            <span>{t("set.uiSize")}</span>
            <button className="icon" data-testid="ui-smaller" onClick={() => stepUiScale(-1)}>−</button>
            <span className="mono" data-testid="ui-scale">{`${Math.round(ui.scale * 100)}%`}</span>
            <button className="icon" data-testid="ui-bigger" onClick={() => stepUiScale(1)}>+</button>
            <button className="btn" data-testid="ui-fit" onClick={() => stepUiScale(0)}>
              {isMac() ? t("set.uiFit") : t("set.uiFit").replace(/⌘/g, "Ctrl+")}
            </button>
          </div>
        </div>
      </div>
      <div className="block two">
        <ResolumeBlock s={s} />
        <div className="col">
          <Check id="set-bpm-sync" label={t("set.bpmSync")} checked={s.bpmSync.on} onChange={(on) => send({ bpmSync: { ...s.bpmSync, on } })} />
          <div className="hint">{t("set.bpmSyncHint")}</div>
          <label>{`${t("set.every")} (${t("set.bars")})`}</label>
          <select data-testid="set-every" value={s.bpmSync.everyBars}
            onChange={(e) => send({ bpmSync: { ...s.bpmSync, everyBars: Number(e.target.value) } })}>
            {[1, 2, 4, 8, 16].map((n) => <option key={n} value={n}>{n}</option>)}
          </select>
        </div>
      </div>
      <div className="block">
        <div className="row">
          <button className="btn" data-testid="set-export" disabled={!hash} onClick={() => void exportPads()}>{t("set.export")}</button>
          <button className="btn" data-testid="set-import" disabled={!hash} onClick={() => void importPads()}>{t("set.import")}</button>
        </div>
        <div className="hint" data-testid="data-dir">{`${t("set.data")}: ${info?.dataDir ?? ""}`}</div>
        <div className="hint">{t("tip.flow")}</div>
      </div>
      <div className="row end">
        <button className="btn" data-testid="settings-close" onClick={close}>{t("set.close")}</button>
      </div>
    </div>
  );
}

export function Settings() {
  const open = useApp((s) => s.settingsOpen);
  const settings = useApp((s) => s.s?.settings);
  const scrim = useRef<HTMLDivElement>(null);
  if (!open || !settings) return null;
  return (
    <div className="scrim" ref={scrim} onPointerDown={(e) => e.target === scrim.current && setApp({ settingsOpen: false })}>
      <Window s={settings} />
    </div>
  );
}
