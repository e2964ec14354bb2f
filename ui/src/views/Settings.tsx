// The settings window: Resolume, language, latency, MIDI out, page size and tempo sync.
import { useEffect, useRef, useState, type RefObject } from "react";
import { api, quiet } from "../api";
import { useModal } from "../chrome/modal";
import { setUiAuto, stepUiScale } from "../chrome/ui";
import { importPadsInto, loadSong } from "../shell/doc";
import { baseName } from "../shell/format";
import { clampLatency, clampPort, hostOrDefault, portChoices } from "../shell/fields";
import { sendSettings } from "../shell/settings";
import { ResolumeHere } from "./ResolumeHere";
import { SongNote } from "./SongList";
import { Check, NumberField, TextField } from "./SettingsFields";
import { getApp, setApp, useApp } from "../store";
import { setLanguage, useTexts, type TextKey } from "../texts";
import { MISSING_FILE, withFailure } from "../texts/failures";
import type { ResolumeRead, Settings as S } from "../types";

const send = (patch: Partial<S>) => sendSettings(patch);

function ResolumeBlock({ s }: { s: S }) {
  const t = useTexts();
  const linked = useApp((st) => !!st.s?.link?.linked);
  const [status, setStatus] = useState<ResolumeRead | null>(null);
  const res = s.resolume;
  const put = (patch: Partial<S["resolume"]>) => send({ resolume: { ...res, ...patch } });
  const putPort = (key: "restPort" | "oscPort") => (n: number) => {
    const port = clampPort(n);
    put({ [key]: port });
    return port;
  };
  const refresh = async () => {
    const r = await quiet(api.resRefresh());
    if (!r) return;
    setApp({ comp: r.comp });
    setStatus(r.status);
  };
  return (
    <div className="col">
      <label>{t("set.resHost")}</label>
      <TextField
        id="set-res-host"
        value={res.host}
        onValue={(v) => {
          const host = hostOrDefault(v);
          put({ host });
          return host;
        }}
      />
      <label>{t("set.resRest")}</label>
      <NumberField id="set-res-rest" value={res.restPort} whole onValue={putPort("restPort")} />
      <label>{t("set.resOsc")}</label>
      <NumberField id="set-res-osc" value={res.oscPort} whole onValue={putPort("oscPort")} />
      <Check
        id="set-osc-from-tc"
        label={t("set.oscFromTc")}
        checked={res.oscFromTc}
        onChange={(on) => put({ oscFromTc: on })}
      />
      {res.oscFromTc && linked && (
        <div className="hint" data-testid="osc-from-tc-on">
          {t("set.oscFromTcOn")}
        </div>
      )}
      <button className="btn" data-testid="res-refresh" onClick={() => void refresh()}>
        {"↻ " + t("tgt.resRefresh")}
      </button>
      {status && (
        <div data-testid="res-status" className={status.ok ? "ok" : "err"}>
          {status.ok
            ? `OK · ${status.layers} layers · ${status.clips} clips · ${status.ms} ms`
            : status.webOff
              ? t("set.resWebOff")
              : String(status.error ?? "")}
        </div>
      )}
      <ResolumeHere />
    </div>
  );
}

function EngineBlock({ s }: { s: S }) {
  const t = useTexts();
  const windows = useApp((st) => st.info?.os === "windows");
  const midi = useApp((st) => st.s?.midi);
  const [ports, setPorts] = useState<string[]>([]);
  useEffect(() => {
    void quiet(api.midiPorts()).then((p) => Array.isArray(p) && setPorts(p));
  }, []);
  const midiHint = windows ? t("set.midiWinHint") : midi?.error ? midi.error : midi?.name ? "● " + midi.name : "";
  // A stored port that the list lacks still shows as chosen.
  const listed = ports.includes(s.midiPort) || !s.midiPort ? ports : [...ports, s.midiPort];
  return (
    <div className="col">
      <label>{t("set.lang")}</label>
      <select
        data-testid="set-lang"
        value={s.lang === "en" ? "en" : "vi"}
        onChange={(e) => {
          setLanguage(e.target.value);
          send({ lang: e.target.value });
        }}
      >
        <option value="vi">Tiếng Việt</option>
        <option value="en">English</option>
      </select>
      <label title={t("set.latencyHint")}>{t("set.latency")}</label>
      <NumberField
        id="set-latency"
        value={s.latencyMs}
        onValue={(n) => {
          const ms = clampLatency(n);
          send({ latencyMs: ms });
          return ms;
        }}
      />
      <div className="hint">{t("set.latencyHint")}</div>
      <Check id="set-live-osc" label={t("set.liveOsc")} checked={s.liveOsc} onChange={(on) => send({ liveOsc: on })} />
      <Check id="set-midi-out" label={t("set.midiOut")} checked={s.midiOut} onChange={(on) => send({ midiOut: on })} />
      <label>{t("set.midiPort")}</label>
      <select data-testid="set-midi-port" value={s.midiPort} onChange={(e) => send({ midiPort: e.target.value })}>
        {portChoices(listed, windows).map((p) => (
          <option key={p || "-"} value={p}>
            {p || (windows ? "—" : t("set.midiVirtual"))}
          </option>
        ))}
      </select>
      {midiHint && (
        <div className="hint" data-testid="midi-hint">
          {midiHint}
        </div>
      )}
    </div>
  );
}

function DisplayBlock() {
  const t = useTexts();
  const ui = useApp((st) => st.ui);
  return (
    <div className="col">
      <label>{t("set.ui")}</label>
      <div className="hint">{t("set.uiHint")}</div>
      <Check id="ui-auto" label={t("set.uiAuto")} checked={ui.auto !== false} onChange={setUiAuto} />
      <div className="row">
        <span>{t("set.uiSize")}</span>
        <button className="icon" data-testid="ui-smaller" onClick={() => stepUiScale(-1)}>
          −
        </button>
        <span className="mono" data-testid="ui-scale">{`${Math.round(ui.scale * 100)}%`}</span>
        <button className="icon" data-testid="ui-bigger" onClick={() => stepUiScale(1)}>
          +
        </button>
        <button className="btn" data-testid="ui-fit" onClick={() => stepUiScale(0)}>
          {t("set.uiFit")}
        </button>
      </div>
    </div>
  );
}

function BpmSyncBlock({ s }: { s: S }) {
  const t = useTexts();
  return (
    <div className="col">
      <Check
        id="set-bpm-sync"
        label={t("set.bpmSync")}
        checked={s.bpmSync.on}
        onChange={(on) => send({ bpmSync: { ...s.bpmSync, on } })}
      />
      <div className="hint">{t("set.bpmSyncHint")}</div>
      <label>{`${t("set.every")} (${t("set.bars")})`}</label>
      <select
        data-testid="set-every"
        value={s.bpmSync.everyBars}
        onChange={(e) => send({ bpmSync: { ...s.bpmSync, everyBars: Number(e.target.value) } })}
      >
        {[1, 2, 4, 8, 16].map((n) => (
          <option key={n} value={n}>
            {n}
          </option>
        ))}
      </select>
    </div>
  );
}

// Export and import of the selected song's pads: plain relatives of Save and
// Open that leave the pads-file association and the undo history alone.
// Kept as a key and its values, so that the note follows the language.
type DataMsg = { ok: boolean; key: TextKey; values: Record<string, string> } | null;

// A command's outcome as {ok, error}, also when the call itself fails; a pads
// file that is not there says so in place of the engine's text.
const outcome = (p: Promise<{ ok: boolean; error?: string; missing?: boolean } | null>) =>
  p.then(
    (r) => (r ? { ok: r.ok, error: r.missing ? MISSING_FILE : r.error } : { ok: false, error: "?" }),
    (e: unknown) => ({ ok: false, error: String(e) }),
  );

function DataBlock() {
  const t = useTexts();
  const hash = useApp((st) => st.hash);
  const songName = useApp((st) => st.song?.doc.name);
  const dataDir = useApp((st) => st.info?.dataDir ?? "");
  const [msg, setMsg] = useState<DataMsg>(null);
  const exportPads = async () => {
    const path = await api.pickSave((songName || "pads") + ".tavrik");
    if (!path || !hash) return;
    const r = await outcome(api.exportSong(hash, path));
    setMsg(
      r.ok
        ? { ok: true, key: "set.exported", values: { path } }
        : { ok: false, key: "set.exportErr", values: { e: r.error || "?" } },
    );
  };
  const importPads = async () => {
    const path = await api.pickOpen();
    if (!path || !hash) return;
    let into = hash;
    const r = await outcome(
      importPadsInto(hash, path).then((x) => {
        into = x.hash;
        return x.answer;
      }),
    );
    if (!r.ok) {
      setMsg({ ok: false, key: "set.importErr", values: { e: r.error || "?" } });
      return;
    }
    setMsg({ ok: true, key: "set.imported", values: { name: baseName(path) } });
    if (getApp().hash === into) await loadSong(into);
  };
  return (
    <div className="block">
      <div className="row">
        <button className="btn" data-testid="set-export" disabled={!hash} onClick={() => void exportPads()}>
          {t("set.export")}
        </button>
        <button className="btn" data-testid="set-import" disabled={!hash} onClick={() => void importPads()}>
          {t("set.import")}
        </button>
      </div>
      {msg && (
        <div data-testid="data-msg" className={msg.ok ? "ok" : "err"}>
          {t(msg.key, withFailure(msg.values, t))}
        </div>
      )}
      <div className="hint" data-testid="data-dir">{`${t("set.data")}: ${dataDir}`}</div>
      <div className="hint">{t("tip.flow")}</div>
    </div>
  );
}

function Window({ s, box }: { s: S; box: RefObject<HTMLDivElement | null> }) {
  const t = useTexts();
  const version = useApp((st) => st.info?.version ?? "");
  return (
    <div className="modal settings" data-testid="settings" role="dialog" aria-modal="true" ref={box}>
      <div className="modal-head">
        <h2>{t("set.title")}</h2>
        <SongNote testid="settings-msg" />
        <small>{`Tavrik ${version}`}</small>
      </div>
      <div className="block two">
        <EngineBlock s={s} />
        <DisplayBlock />
      </div>
      <div className="block two">
        <ResolumeBlock s={s} />
        <BpmSyncBlock s={s} />
      </div>
      <DataBlock />
      <div className="row end">
        <button className="btn" data-testid="settings-close" onClick={() => setApp({ settingsOpen: false })}>
          {t("set.close")}
        </button>
      </div>
    </div>
  );
}

export function Settings() {
  const open = useApp((s) => s.settingsOpen);
  const settings = useApp((s) => s.s?.settings);
  const scrim = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useModal(open && !!settings, scrim, box);
  if (!open || !settings) return null;
  return (
    <div
      className="scrim"
      ref={scrim}
      onPointerDown={(e) => e.target === scrim.current && setApp({ settingsOpen: false })}
    >
      <Window s={settings} box={box} />
    </div>
  );
}
