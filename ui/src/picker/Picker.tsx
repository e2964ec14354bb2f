// The target picker: a modal window over the page with five tabs, opened by
// writing the store's `picker` and closed through `closePicker`.
import { useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import { useModal } from "../chrome/modal";
import { closePicker } from "../shell/actions";
import { getApp, setApp, useApp, useSong } from "../store";
import { useTexts } from "../texts";
import { TAB_TEXT, type PickerTab } from "../texts/options";
import { editDoc } from "../workspace/glue";
import type { Target } from "../types";
import { applyCandidate, openingTab, requestTargets, type PickerRequest } from "../targets/apply";
import { KindBadge } from "../targets/Badges";
import { targetPressKind } from "../targets/kinds";
import { startCandidate, takeOver } from "../targets/oscForm";
import { recognizeAddress } from "../targets/recognition";
import { pressText, targetFromAddress } from "../targets/recognize";
import { ResTab } from "./ResTab";
import type { ParamEntry } from "./tree";
import { LearnTab } from "./LearnTab";
import { useLearning, useResStatus } from "./session";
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

function PickerWindow({ req }: { req: PickerRequest }) {
  const song = useSong();
  const s = useApp((st) => st.s);
  const { pad, edited } = requestTargets(song?.doc, req);
  const cues = s?.tc?.cues ?? [];
  const [tab, setTab] = useState<Tab>(() => openingTab(edited, !!s?.link?.linked && cues.length > 0) as Tab);
  const [cand, setCand] = useState<Target | null>(() =>
    edited ? structuredClone(edited) : tab === "osc" ? startCandidate() : null,
  );
  const [search, setSearch] = useState("");
  const res = useResStatus();
  const learning = useLearning(setCand);
  const byHand = useRef(false);
  const scrim = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // The window itself takes the focus, so that the page's keys still reach the picker.
  useModal(true, scrim, box, box);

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
    const r = applyCandidate(doc, req, chosen, {
      cues: st.s?.tc?.cues,
      learnMode: chosen.msgs?.length ? learning.mode.current : null,
    });
    if (!r) return;
    editDoc(() => r.doc, true);
    if (r.modeNote) setApp({ modeNote: r.modeNote });
    setApp({ picker: null, sel: [] });
  };

  const swap = req.swap !== undefined ? pad?.swaps?.[req.swap] : undefined;
  const n = req.n ?? swap?.at?.length ?? 0;
  return (
    <div
      className="scrim pk-scrim"
      data-testid="picker-scrim"
      ref={scrim}
      onPointerDown={(e) => e.target === e.currentTarget && closePicker()}
    >
      <div className="modal pk" data-testid="picker" role="dialog" aria-modal="true" ref={box}>
        <PickerHead
          name={pad?.name}
          color={pad?.color}
          forN={swap?.at?.length ? n : 0}
          search={search}
          onSearch={setSearch}
        />
        <TabBar tab={tab} onTab={chooseTab} />
        {/* The draft's row keeps its place while empty: the list below must not move between the two clicks of a double-click. */}
        {tab !== "midi" && (cand ? <Draft c={cand} /> : <div className="pk-draft" aria-hidden="true" />)}
        <div className="pk-body" data-testid={"pk-" + tab}>
          <TabBody
            tab={tab}
            search={search}
            cand={cand}
            setCand={setCand}
            use={use}
            res={res}
            learning={learning}
            byHand={byHand}
          />
        </div>
        <PickerFoot canUse={tab === "midi" || !!cand} onUse={() => use(tab === "midi" ? null : cand)} />
      </div>
    </div>
  );
}

function PickerHead(p: { name?: string; color?: string; forN: number; search: string; onSearch: (s: string) => void }) {
  const t = useTexts();
  return (
    <div className="pk-head">
      <h2 data-testid="picker-title">
        {t("tgt.title")}
        {" — "}
        <span style={{ color: p.color }}>{p.name}</span>
        {p.forN ? <span data-testid="picker-for">{" · " + t("tgt.forPresses", { n: p.forN })}</span> : null}
      </h2>
      <input
        data-testid="picker-search"
        className="pk-search"
        placeholder={t("tgt.search")}
        value={p.search}
        onChange={(e) => p.onSearch(e.target.value)}
      />
    </div>
  );
}

function TabBar({ tab, onTab }: { tab: Tab; onTab: (k: Tab) => void }) {
  const t = useTexts();
  return (
    <div className="pk-tabs">
      {TABS.map((k) => (
        <button
          key={k}
          data-testid={"tab-" + k}
          className={"ws-btn" + (tab === k ? " lit" : "")}
          onClick={() => onTab(k)}
        >
          {t(TAB_TEXT[k])}
        </button>
      ))}
    </div>
  );
}

interface TabBodyProps {
  tab: Tab;
  search: string;
  cand: Target | null;
  setCand: Dispatch<SetStateAction<Target | null>>;
  use: (c: Target | null) => void;
  res: ReturnType<typeof useResStatus>;
  learning: ReturnType<typeof useLearning>;
  byHand: RefObject<boolean>;
}

// The open tab. A row of the browser is recognised first, then selected or applied.
function TabBody({ tab, search, cand, setCand, use, res, learning, byHand }: TabBodyProps) {
  const t = useTexts();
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
  const step = (i: number, v: number) =>
    setCand((c) => {
      if (!c?.msgs?.[i]) return c;
      const msgs = c.msgs.map((m, j) => (j === i ? { ...m, args: [{ type: "int", value: v }] } : m));
      return { ...c, msgs, ...(i === 0 ? { args: [{ type: "int", value: v }] } : {}) };
    });
  if (tab === "tc") return <TcTab search={search} cand={cand} onPick={(c, apply) => (setCand(c), apply && use(c))} />;
  if (tab === "res")
    return (
      <ResTab
        search={search}
        cand={cand}
        status={res.status}
        reading={res.reading}
        onRefresh={res.refresh}
        onAddress={chooseAddress}
        onParam={chooseParam}
      />
    );
  if (tab === "learn")
    return <LearnTab learn={learning.learn} cand={cand} onStart={() => void learning.start()} onStep={step} />;
  if (tab === "osc" && isUnlearnedOsc(cand))
    return (
      <OscTab
        c={cand!}
        onChange={(c, hand) => {
          if (hand) byHand.current = true;
          setCand({ ...c, kind: "osc" });
        }}
        onRecognized={(rec) => setCand((c) => (c ? (takeOver(c, rec, byHand.current) ?? c) : c))}
      />
    );
  if (tab === "midi") return <p className="ws-note">{t("tgt.midiHint")}</p>;
  return null;
}

function PickerFoot({ canUse, onUse }: { canUse: boolean; onUse: () => void }) {
  const t = useTexts();
  return (
    <div className="pk-foot">
      <button data-testid="picker-cancel" className="ws-btn" onClick={() => closePicker()}>
        {t("tgt.cancel")}
      </button>
      <button data-testid="picker-use" className="ws-btn primary" disabled={!canUse} onClick={onUse}>
        {t("tgt.use")}
      </button>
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
