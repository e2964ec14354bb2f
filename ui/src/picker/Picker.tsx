// The target picker: a modal window over the page with five tabs, opened by
// writing the store's `picker` and closed through `closePicker`.
import { useEffect, useRef, useState } from "react";
import { api, quiet } from "../api";
import { listenEvent } from "../bridge";
import { useModal } from "../chrome/modal";
import { closePicker } from "../shell/actions";
import { getApp, setApp, useApp, useSong } from "../store";
import { useTexts } from "../texts";
import { TAB_TEXT, msgKindKey, oscWarnKey, ptypeKey, type PickerTab } from "../texts/options";
import { editDoc } from "../workspace/glue";
import type { MidiLearned, Target, TargetMsg } from "../types";
import { applyCandidate, openingTab, requestTargets, type PickerRequest } from "../targets/apply";
import { KindBadge } from "../targets/Badges";
import { rangeText, targetPressKind } from "../targets/kinds";
import { OSC_TYPES, portFrom, retyped, startCandidate, START_ADDRESS, takeOver, typedValue } from "../targets/oscForm";
import { recognizeAddress, useRecognition } from "../targets/recognition";
import { haveText, optionsText, pressText, recognitionFine, targetFromAddress, type Recognition } from "../targets/recognize";
import { ResTab, type ResStatus } from "./ResTab";
import { visibleCues, type ParamEntry } from "./tree";
import { WindowedList } from "./Windowed";
import "./picker.css";

type Tab = PickerTab;
const TABS: Tab[] = ["tc", "res", "learn", "osc", "midi"];

export function Picker() {
  const req = useApp((s) => s.picker);
  if (!req) return null;
  // A new pad, target or swap starts the window afresh.
  return <PickerWindow key={`${req.pad}:${req.target}:${req.swap ?? "-"}`} req={req} />;
}

interface LearnState {
  waiting: boolean;
  ports: string;
  missing: string[];
  error: string;
  timeout: boolean;
  result: { name: string; msgs: TargetMsg[]; error?: string; preset?: string } | null;
  skip: { name: string; ui: boolean } | null;
}
const LEARN0: LearnState = { waiting: false, ports: "", missing: [], error: "", timeout: false, result: null, skip: null };

const isUnlearnedOsc = (c: Target | null) => !!c && (c.kind === "osc" || c.kind === "res") && !c.msgs?.length;

// What leaving the picker must always say to the engine.
function stopWatching(): void {
  void quiet(api.resWatch(false));
  void quiet(api.midiLearn(false));
}

function PickerWindow({ req }: { req: PickerRequest }) {
  const t = useTexts();
  const song = useSong();
  const s = useApp((st) => st.s);
  const { pad, edited } = requestTargets(song?.doc, req);
  const cues = s?.tc?.cues ?? [];
  const [tab, setTab] = useState<Tab>(() => openingTab(edited, !!s?.link?.linked && cues.length > 0) as Tab);
  const [cand, setCand] = useState<Target | null>(() => (edited ? structuredClone(edited) : tab === "osc" ? startCandidate() : null));
  const [search, setSearch] = useState("");
  const [status, setStatus] = useState<ResStatus | null>(null);
  const [reading, setReading] = useState(false);
  const [learn, setLearn] = useState<LearnState>(LEARN0);
  const learnMode = useRef<string | null>(null);
  const byHand = useRef(false);
  const scrim = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // The window itself takes the focus, so that the page's keys still reach the picker.
  useModal(true, scrim, box, box);

  const refresh = () => {
    setReading(true);
    void quiet(api.resRefresh()).then((r) => {
      if (r?.comp) setApp({ comp: r.comp });
      setStatus((r?.status as ResStatus) ?? null);
      setReading(false);
    });
  };

  useEffect(() => {
    refresh();
    void quiet(api.resWatch(true));
    const leave = () => stopWatching();
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      stopWatching();
    };
  }, []);

  // Learning answers arrive as events while the picker is open.
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      listenEvent<MidiLearned | null>("midi-learned", (p) => {
        if (!p) return;
        if (p.timeout) {
          setLearn((l) => ({ ...l, waiting: false, timeout: true, skip: null }));
          return;
        }
        const msgs = Array.isArray(p.msgs) ? p.msgs : [];
        const name = String(p.name ?? "");
        setLearn((l) => ({ ...l, waiting: false, timeout: false, skip: null, result: { name, msgs, error: p.error, preset: p.preset } }));
        if (msgs.length) {
          const m = msgs[0];
          learnMode.current = typeof p.mode === "string" ? p.mode : null;
          setCand({
            ...startCandidate(),
            kind: "res",
            name,
            learned: name,
            address: m.address,
            args: structuredClone(m.args ?? []),
            upArgs: structuredClone(m.upArgs ?? []),
            msgs: structuredClone(msgs),
          });
        }
      }),
      listenEvent<{ name?: string; ui?: boolean }>("midi-learn-skip", (p) => {
        setLearn((l) => (l.waiting ? { ...l, skip: { name: String(p?.name ?? ""), ui: !!p?.ui } } : l));
      }),
    ];
    return () => offs.forEach((o) => void o.then((off) => off()));
  }, []);

  const chooseTab = (k: Tab) => {
    setTab(k);
    if (k === "osc" && !isUnlearnedOsc(cand)) {
      byHand.current = false;
      setCand(startCandidate());
    }
  };

  const use = (c: Target | null) => {
    const st = getApp();
    const doc = st.song?.doc;
    const chosen = tab === "midi" && !c ? ({ kind: "midi", name: "" } as Target) : c;
    if (!doc || !chosen) return;
    const r = applyCandidate(doc, req, chosen, { cues: st.s?.tc?.cues, learnMode: chosen.msgs?.length ? learnMode.current : null });
    if (!r) return;
    editDoc(() => r.doc, true);
    if (r.modeNote) setApp({ modeNote: r.modeNote });
    setApp({ picker: null, sel: [] });
  };

  // A row of the browser: recognised first, then selected or applied.
  const chooseAddress = (address: string, apply: boolean) =>
    void recognizeAddress(address).then((rec) => {
      const c = targetFromAddress(address, rec, "res");
      setCand(c);
      if (apply) use(c);
    });
  const chooseParam = (e: ParamEntry, apply: boolean) => {
    // The entry stands for the recognition: its name and its parameter kind.
    const param = { address: e.param.address, ptype: e.param.ptype ?? "", piano: !!e.param.piano };
    const c = targetFromAddress(e.param.address, { name: e.name, param }, "res");
    setCand(c);
    if (apply) use(c);
  };

  const swap = req.swap !== undefined ? pad?.swaps?.[req.swap] : undefined;
  const n = req.n ?? swap?.at?.length ?? 0;
  const canUse = tab === "midi" || !!cand;

  return (
    <div className="scrim pk-scrim" data-testid="picker-scrim" ref={scrim} onPointerDown={(e) => e.target === e.currentTarget && closePicker()}>
      <div className="modal pk" data-testid="picker" role="dialog" aria-modal="true" ref={box}>
        <div className="pk-head">
          <h2 data-testid="picker-title">
            {t("tgt.title")}
            {" — "}
            <span style={{ color: pad?.color }}>{pad?.name}</span>
            {swap?.at?.length ? <span data-testid="picker-for">{" · " + t("tgt.forPresses", { n })}</span> : null}
          </h2>
          <input data-testid="picker-search" className="pk-search" placeholder={t("tgt.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        <div className="pk-tabs">
          {TABS.map((k) => (
            <button key={k} data-testid={"tab-" + k} className={"ws-btn" + (tab === k ? " lit" : "")} onClick={() => chooseTab(k)}>
              {t(TAB_TEXT[k])}
            </button>
          ))}
        </div>
        {/* The draft's row keeps its place while empty: the list below must not move between the two clicks of a double-click. */}
        {tab !== "midi" && (cand ? <Draft c={cand} /> : <div className="pk-draft" aria-hidden="true" />)}
        <div className="pk-body" data-testid={"pk-" + tab}>
          {tab === "tc" && <TcTab search={search} cand={cand} onPick={(c, apply) => (setCand(c), apply && use(c))} />}
          {tab === "res" && (
            <ResTab
              search={search}
              cand={cand}
              status={status}
              reading={reading}
              onRefresh={refresh}
              onAddress={chooseAddress}
              onParam={chooseParam}
            />
          )}
          {tab === "learn" && (
            <LearnTab
              learn={learn}
              cand={cand}
              onStart={async () => {
                setLearn({ ...LEARN0, waiting: true });
                const a = await quiet(api.midiLearn(true));
                const list = (k: "ports" | "missing") => (Array.isArray(a?.[k]) ? a[k].map(String) : []);
                setLearn((l) => ({
                  ...l,
                  ports: list("ports").join(", "),
                  missing: list("missing"),
                  error: a?.error && !a?.mapped ? String(a.error) : "",
                }));
              }}
              onStep={(i, v) =>
                setCand((c) => {
                  if (!c?.msgs?.[i]) return c;
                  const msgs = c.msgs.map((m, j) => (j === i ? { ...m, args: [{ type: "int", value: v }] } : m));
                  return { ...c, msgs, ...(i === 0 ? { args: [{ type: "int", value: v }] } : {}) };
                })
              }
            />
          )}
          {tab === "osc" && isUnlearnedOsc(cand) && (
            <OscTab
              c={cand!}
              onChange={(c, hand) => {
                if (hand) byHand.current = true;
                setCand({ ...c, kind: "osc" });
              }}
              onRecognized={(rec) =>
                setCand((c) => {
                  if (!c) return c;
                  return takeOver(c, rec, byHand.current) ?? c;
                })
              }
            />
          )}
          {tab === "midi" && <p className="ws-note">{t("tgt.midiHint")}</p>}
        </div>
        <div className="pk-foot">
          <button data-testid="picker-cancel" className="ws-btn" onClick={() => closePicker()}>
            {t("tgt.cancel")}
          </button>
          <button data-testid="picker-use" className="ws-btn primary" disabled={!canUse} onClick={() => use(tab === "midi" ? null : cand)}>
            {t("tgt.use")}
          </button>
        </div>
      </div>
    </div>
  );
}

function Draft({ c }: { c: Target }) {
  return (
    <div className="pk-draft" data-testid="draft">
      <span className="ws-tag">{c.kind}</span>
      {(c.kind === "res" || c.kind === "osc") && <KindBadge kind={targetPressKind(c)} />}
      <b>{c.name}</b>
      <span className="mono">{c.address ?? ""}</span>
      {!c.msgs?.length && <span className="mono ws-note">{pressText(c.args, c.upArgs)}</span>}
    </div>
  );
}

// ---- Tollix cues ----

function TcTab({ search, cand, onPick }: { search: string; cand: Target | null; onPick: (c: Target, apply: boolean) => void }) {
  const t = useTexts();
  const tc = useApp((s) => s.s?.tc);
  const cues = visibleCues(tc?.cues ?? [], search, tc?.folder);
  const pick = (c: (typeof cues)[number], apply: boolean) =>
    onPick({ ...startCandidate(), kind: "tc", cueId: c.id, name: c.name, address: undefined, args: [], upArgs: [] } as Target, apply);
  return (
    <>
      <p className="ws-note">{t("tgt.tcHint")}</p>
      {!tc?.cues?.length && <p className="ws-warn" data-testid="tc-none">{t("tgt.tcNone")}</p>}
      <WindowedList count={cues.length}>
        {(i) => {
          const c = cues[i];
          const here = tc?.folder != null && c.folderId === tc.folder;
          return (
            <div
              key={c.id}
              data-testid="tc-cue"
              className={"pk-row" + (cand?.kind === "tc" && cand.cueId === c.id ? " hl" : "")}
              onClick={() => pick(c, false)}
              onDoubleClick={() => pick(c, true)}
            >
              <KindBadge kind={c.mode === "hold" ? "piano" : c.mode === "float" ? "float" : "trigger"} />
              <i className="pk-sq" style={{ background: c.color }} />
              <b>{c.name}</b>
              {here && <span className="ws-tag">▶</span>}
              {c.midiKey && <span className="mono ws-note">{c.midiKey}</span>}
              <span className="pk-addr mono">{c.address || "—"}</span>
            </div>
          );
        }}
      </WindowedList>
    </>
  );
}

// ---- learning ----

function LearnTab(p: { learn: LearnState; cand: Target | null; onStart: () => void; onStep: (i: number, v: number) => void }) {
  const t = useTexts();
  const { learn } = p;
  const r = learn.result;
  return (
    <>
      <p className="ws-note">{t("tgt.learnHint")}</p>
      <button data-testid="learn-start" className={"ws-btn" + (learn.waiting ? " lit" : "")} onClick={p.onStart}>
        {t("tgt.learnStart")}
      </button>
      {learn.waiting && (
        <div data-testid="learn-wait" className="ws-note">
          {t("tgt.learnWait", { ports: learn.ports || "–" })}
        </div>
      )}
      {learn.waiting && learn.missing.length > 0 && (
        <div data-testid="learn-missing" className="ws-warn">
          {t("tgt.learnMissing", { devs: learn.missing.join(", ") })}
        </div>
      )}
      {learn.waiting && learn.error && <div className="ws-warn">{t("tgt.learnNoMap", { error: learn.error })}</div>}
      {learn.waiting && learn.skip && (
        <div data-testid="learn-skip" className="ws-warn">
          {t(learn.skip.ui ? "tgt.learnSkipUi" : "tgt.learnSkip", { name: learn.skip.name })}
        </div>
      )}
      {learn.timeout && (
        <div data-testid="learn-timeout" className="ws-warn">
          {t("tgt.learnTimeout")}
        </div>
      )}
      {r && r.msgs.length > 0 && (
        <div data-testid="learn-got" className="pk-list">
          <b>{t("tgt.learnGot", { name: r.name, n: r.msgs.length })}</b>
          {(p.cand?.msgs ?? r.msgs).map((m, i) => (
            <div key={i} className="pk-row">
              <span className="ws-tag">{t(msgKindKey(m.kind))}</span>
              <span className="mono">{m.address}</span>
              {m.kind === "step" ? (
                <select
                  data-testid="learn-step"
                  className="ws-select"
                  title={t("tgt.stepHint")}
                  value={Number(m.args?.[0]?.value ?? 0)}
                  onChange={(e) => p.onStep(i, Number(e.target.value))}
                >
                  {Array.from({ length: Math.max(2, Number(m.choices) || 0) }, (_, v) => (
                    <option key={v} value={v}>
                      {t("tgt.stepOpt", { n: v })}
                    </option>
                  ))}
                </select>
              ) : (
                <span className="mono ws-note">{pressText(m.args, m.upArgs)}</span>
              )}
            </div>
          ))}
        </div>
      )}
      {r && !r.msgs.length && (
        <div data-testid="learn-none" className="ws-warn">
          {r.error ? t("tgt.learnNoMap", { error: r.error }) : t("tgt.learnNone", { preset: r.preset || "?" })}
        </div>
      )}
    </>
  );
}

// ---- OSC by hand ----

function ArgField({ testid, arg, onChange }: { testid: string; arg: { type: string; value: unknown }; onChange: (a: { type: string; value: unknown }) => void }) {
  const [text, setText] = useState(String(arg.value ?? ""));
  // A value set from outside (a recognition) shows; typing keeps its own text.
  useEffect(() => {
    if (JSON.stringify(typedValue(arg.type, text)) !== JSON.stringify(arg.value)) setText(String(arg.value ?? ""));
  }, [arg.type, arg.value]); // not on typing: the text is its own
  return (
    <>
      <select
        data-testid={testid + "-type"}
        className="ws-select"
        value={arg.type}
        onChange={(e) => {
          const a = retyped(e.target.value);
          setText(String(a.value));
          onChange(a);
        }}
      >
        {OSC_TYPES.map((k) => (
          <option key={k} value={k}>
            {k}
          </option>
        ))}
      </select>
      <input
        data-testid={testid}
        className="ws-input mono"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onChange({ type: arg.type, value: typedValue(arg.type, e.target.value) });
        }}
      />
    </>
  );
}

function OscTab({ c, onChange, onRecognized }: { c: Target; onChange: (c: Target, byHand: boolean) => void; onRecognized: (r: Recognition) => void }) {
  const t = useTexts();
  const address = c.address ?? "";
  const asked = address.trim().toLowerCase() !== START_ADDRESS ? address : "";
  const rec = useRecognition(asked);
  useEffect(() => {
    if (rec) onRecognized(rec);
  }, [rec]); // once per recognition, whatever the handler
  const arg = c.args?.[0] ?? { type: "int", value: 1 };
  const up = c.upArgs?.[0];
  return (
    <div className="pk-form">
      <label>
        <span className="ws-label">{t("tgt.address")}</span>
        <input data-testid="osc-addr" className="ws-input mono" value={address} onChange={(e) => onChange({ ...c, address: e.target.value, name: "" }, false)} />
      </label>
      {asked && <OscIdLine rec={rec} testid="osc-id" />}
      <label>
        <span className="ws-label">{t("tgt.args")}</span>
        <ArgField testid="osc-arg" arg={arg} onChange={(a) => onChange({ ...c, args: [a] }, true)} />
      </label>
      <label>
        <span className="ws-label">{t("tgt.upArgs")}</span>
        <input
          type="checkbox"
          data-testid="osc-up-on"
          checked={!!up}
          onChange={(e) => onChange({ ...c, upArgs: e.target.checked ? [{ type: "int", value: 0 }] : [] }, true)}
        />
        {up && <ArgField testid="osc-up" arg={up} onChange={(a) => onChange({ ...c, upArgs: [a] }, true)} />}
      </label>
      <label>
        <span className="ws-label">{t("tgt.host")}</span>
        <input data-testid="osc-host" className="ws-input mono" placeholder="127.0.0.1" value={c.host ?? ""} onChange={(e) => onChange({ ...c, host: e.target.value }, false)} />
        <span className="ws-label">{t("tgt.port")}</span>
        <input
          data-testid="osc-port"
          className="ws-input mono"
          placeholder="7000"
          value={c.port ? String(c.port) : ""}
          onChange={(e) => onChange({ ...c, port: portFrom(e.target.value) }, false)}
        />
      </label>
    </div>
  );
}

// The recognition line of a typed address (also the press panel's).
export function OscIdLine({ rec, testid }: { rec: Recognition | null; testid: string }) {
  const t = useTexts();
  if (!rec) return <div data-testid={testid} data-pending="1" className="pk-id ws-note">…</div>;
  const p = rec.param ?? { address: "", ptype: "" };
  const bits: string[] = [t(ptypeKey(p.ptype))];
  if (p.piano) bits.push(t("ptype.pianoClip"));
  else if (p.toggle) bits.push(t("ptype.toggleClip"));
  if (p.ptype === "range" && rangeText(p)) bits.push(rangeText(p));
  if (p.options?.length) bits.push(optionsText(p.options));
  if (rec.name) bits.push(rec.name);
  bits.push(t(p.exact ? "oscid.exact" : "oscid.rule"));
  const fine = recognitionFine(rec);
  return (
    <div data-testid={testid} data-ok={fine ? "1" : "0"} data-warn={rec.warn || undefined} className={"pk-id " + (fine ? "ws-ok" : "ws-warn")}>
      <KindBadge kind={rec.kind} />
      <span>{bits.join(" · ")}</span>
      {rec.warn && <span>{" ⚠ " + t(oscWarnKey(rec.warn), { have: haveText(rec) })}</span>}
    </div>
  );
}

