// The target picker: a modal window over the page with five tabs, opened by
// writing the store's `picker` and closed through `closePicker`.
import { useEffect, useRef, useState } from "react";
import { api, quiet } from "../api";
import { listenEvent } from "../bridge";
import { useModal } from "../chrome/modal";
import { closePicker } from "../shell/actions";
import { getApp, setApp, useApp, useSong } from "../store";
import { useTexts } from "../texts";
import { TAB_TEXT, type PickerTab } from "../texts/options";
import { editDoc } from "../workspace/glue";
import type { MidiLearned, Target } from "../types";
import { applyCandidate, openingTab, requestTargets, type PickerRequest } from "../targets/apply";
import { KindBadge } from "../targets/Badges";
import { targetPressKind } from "../targets/kinds";
import { startCandidate, takeOver } from "../targets/oscForm";
import { recognizeAddress } from "../targets/recognition";
import { pressText, targetFromAddress } from "../targets/recognize";
import { ResTab, type ResStatus } from "./ResTab";
import type { ParamEntry } from "./tree";
import { LEARN0, LearnTab, type LearnState } from "./LearnTab";
import { OscTab } from "./OscTab";
import { TcTab } from "./TcTab";
import "./picker.css";

type Tab = PickerTab;
const TABS: Tab[] = ["tc", "res", "learn", "osc", "midi"];

export function Picker() {
  const req = useApp((s) => s.picker);
  if (!req) return null;
  // A new pad, target or swap starts the window afresh.
  return <PickerWindow key={`${req.pad}:${req.target}:${req.swap ?? "-"}`} req={req} />;
}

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


