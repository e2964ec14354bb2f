// The pad editor: every row of the selected pad, each change one document
// edit (typing edits join within 1.2 s; the others are their own step).
import { useEffect, useState } from "react";
import { api } from "../../api";
import { getApp, setApp, useApp, useSong } from "../../store";
import { useTexts, type TextKey } from "../../texts";
import { GRID_TEXT, KIND_WHY, PAD_MODE_TEXT, SECTION_TEXT, SOURCE_TEXT, SPLIT_TEXT, SPREAD_HINT, SPREAD_TEXT, STEM_TEXT, keyIn, msgKindKey, type Grid, type SectionKind, type Spread } from "../../texts/options";
import { editDoc, setView } from "../glue";
import { ensureStems, toggleSolo } from "../listen/player";
import type { Pad, PadRule, Song } from "../../types";
import { swapIndexAt, countPressesPerTarget } from "./spread";
import { NumberField } from "./NumberField";
import { modeKey, modeNoteShown, shownMode, stemsNote } from "./notes";
import { MAX_PADS, PALETTE, SOURCES, shownPad, shownRule, beatsPerBarOf, holdMs, round1, ruleForSource, ruleWithMax, ruleWithMin, sourceInfo, togglePos, toggleKind } from "./pads";
import { applySplit, splitByPlace, splitByStrength, type SplitPart } from "./split";
import { isLearned, kindTag, learnedTitle, midiKeyText, targetName } from "../../targets/targets";
import { clockText } from "../timeline/format";
import { PressPanel } from "../edit/PressPanel";
import { openPicker } from "../../targets/open";
import { ReachNote, TargetNotes } from "../../targets/TargetNotes";

const KINDS = Object.keys(SECTION_TEXT) as SectionKind[];
const GRIDS = Object.keys(GRID_TEXT) as Grid[];
const SPREADS = Object.keys(SPREAD_TEXT) as Spread[];

function padEdit(pi: number, f: (p: Pad) => Pad, immediate: boolean): void {
  editDoc((d) => ({ ...d, pads: d.pads.map((p, i) => (i === pi ? f(p) : p)) }), immediate);
}
const ruleEdit = (pi: number, f: (r: PadRule) => PadRule) => padEdit(pi, (p) => ({ ...p, rule: f(p.rule) }), false);

function SplitRow({ song, pi }: { song: Song; pi: number }) {
  const t = useTexts();
  const pad = song.doc.pads[pi];
  const presses = song.presses?.[pi] ?? [];
  const full = song.doc.pads.length >= MAX_PADS;
  const byS = splitByStrength(pad, presses);
  const byP = splitByPlace(pad, presses, song.analysis);
  const title = (parts: SplitPart[] | null, none: TextKey) =>
    parts ? parts.map((p) => `${t(SPLIT_TEXT[p.key])}: ${t("pads.presses", { n: p.count })}`).join("\n") : t(none);
  const go = (parts: SplitPart[] | null) => {
    if (!parts) return;
    const pads = applySplit(song.doc, pi, parts, (k) => t(SPLIT_TEXT[k]));
    if (pads) editDoc((d) => ({ ...d, pads }), true);
  };
  return (
    <div className="ws-erow">
      <span className="ws-label">{t("split.title")}</span>
      <button data-testid="split-strength" className="ws-btn" disabled={!byS || full} title={title(byS, "split.noStrength")} onClick={() => go(byS)}>
        {`✂ ${t("split.byStrength")} (${byS?.length ?? 0})`}
      </button>
      <button data-testid="split-place" className="ws-btn" disabled={!byP || full} title={title(byP, "split.noPlace")} onClick={() => go(byP)}>
        {`✂ ${t("split.byPlace")} (${byP?.length ?? 0})`}
      </button>
      <span className="ws-note">{full ? t("split.full", { n: MAX_PADS }) : t("split.hint")}</span>
    </div>
  );
}

function StemsNoteRow({ song, pad }: { song: Song; pad: Pad }) {
  const t = useTexts();
  const hash = useApp((s) => s.hash);
  const job = useApp((s) => (s.hash ? s.stems[s.hash] : undefined));
  const n = stemsNote(pad.rule.source, song.analysis, job);
  if (!n) return null;
  return (
    <div className="ws-erow" data-testid="stems-note" data-kind={n.kind}>
      {n.kind === "vocalNone" && <span className="ws-warn">{t("stems.vocalNone")}</span>}
      {n.kind === "done" && <span className="ws-ok">{"✓ " + t(n.key)}</span>}
      {n.kind === "working" && <span>{t("solo.working", { p: n.p })}</span>}
      {n.kind === "noModel" && <span className="ws-err">{t("solo.noModel")}</span>}
      {n.kind === "error" && <span className="ws-err">{t("solo.error", { e: n.e })}</span>}
      {n.kind === "need" && (
        <>
          <span className="ws-warn">{t(n.key)}</span>
          <button data-testid="stems-make" className="ws-btn" onClick={() => ensureStems(hash)}>
            {t("stems.make")}
          </button>
        </>
      )}
    </div>
  );
}

function Targets({ song, pi }: { song: Song; pi: number }) {
  const t = useTexts();
  const cues = useApp((s) => s.s?.tc?.cues);
  const pad = song.doc.pads[pi];
  const targets = pad.targets ?? [];
  const presses = song.presses?.[pi] ?? [];
  const counts = countPressesPerTarget(pad, presses, (p) => swapIndexAt(pad.swaps, p.t) >= 0);
  const showCounts = targets.length > 1 && !pad.all;
  const shown = shownPad(pad);
  const test = (tg: (typeof targets)[number]) =>
    void api.testTarget(tg, holdMs(pad, song.doc, song.analysis), pad).catch(() => {});
  return (
    <div className="ws-erow col">
      <span className="ws-label" title={t("pad.targetsHint")}>
        {t("pad.targets")}
      </span>
      {targets.map((tg, ti) => (
        <div className="ws-target" data-testid="target-row" key={ti}>
          <span className="ws-tag">{kindTag(tg)}</span>
          <span className="ws-tname">{targetName(tg, cues, t("tgt.midi"))}</span>
          {isLearned(tg) ? (
            <span className="ws-note" title={learnedTitle(tg, (k) => t(msgKindKey(k)))}>
              {t("pad.learnedN", { n: tg.msgs!.length })}
            </span>
          ) : (
            <span className="ws-addr mono">{tg.address ?? ""}</span>
          )}
          {tg.kind !== "midi" && <TargetNotes pad={pad} target={tg} />}
          <span className="ws-key mono" title={t("pad.keyHint")}>
            {midiKeyText(tg.key)}
          </span>
          {showCounts && (
            <span data-testid="target-n" className="ws-chip" title={t("spread.countHint")}>
              {t("pads.presses", { n: counts[ti] ?? 0 })}
            </span>
          )}
          <button data-testid="target-test" className="ws-btn" title={t("pad.testHint")} onClick={() => test(tg)}>
            {t("pad.test")}
          </button>
          <button data-testid="target-edit" className="ws-btn" onClick={() => openPicker({ pad: pi, target: ti })}>
            ✎
          </button>
          <button
            data-testid="target-remove"
            className="ws-btn"
            onClick={() => padEdit(pi, (p) => ({ ...p, targets: p.targets.filter((_, j) => j !== ti) }), true)}
          >
            ✕
          </button>
          <ReachNote target={tg} />
        </div>
      ))}
      <div className="ws-erow">
        <button data-testid="target-add" className="ws-btn" onClick={() => openPicker({ pad: pi, target: null })}>
          {t("pad.addTarget")}
        </button>
      </div>
      {targets.length > 1 && (
        <label className="ws-check" title={t("pad.allHint")}>
          <input type="checkbox" data-testid="pad-all" checked={!!pad.all} onChange={(e) => padEdit(pi, (p) => ({ ...p, all: e.target.checked }), true)} />
          {t("pad.all")}
          <span className="ws-note">{t(pad.all ? "pad.allHint" : "pad.targetsHint")}</span>
        </label>
      )}
      {targets.length > 1 && !pad.all && (
        <div className="ws-erow" data-testid="spread">
          <span className="ws-label">{t("spread.title")}</span>
          <span className="ws-switch">
            {SPREADS.map((m) => (
              <button
                key={m}
                data-testid={"spread-" + m}
                className={"ws-btn" + (shown.spread === m ? " lit" : "")}
                title={t(SPREAD_HINT[m])}
                onClick={() => padEdit(pi, (p) => ({ ...p, spread: m }), true)}
              >
                {t(SPREAD_TEXT[m])}
              </button>
            ))}
          </span>
          {pad.spread === "bars" && (
            <>
              <NumberField testid="spread-bars-n" value={shown.spreadBars} min={1} max={64} onCommit={(v) => padEdit(pi, (p) => ({ ...p, spreadBars: v }), true)} />
              <span>{t("spread.barsN")}</span>
            </>
          )}
          <span className="ws-note">{t(keyIn(SPREAD_HINT, shown.spread, "spread.turnHint"))}</span>
        </div>
      )}
    </div>
  );
}

function Swaps({ song, pi }: { song: Song; pi: number }) {
  const t = useTexts();
  const cues = useApp((s) => s.s?.tc?.cues);
  const pad = song.doc.pads[pi];
  const presses = song.presses?.[pi] ?? [];
  const showAt = (at: number[]) => {
    const first = Math.min(...at);
    const last = Math.max(...at);
    const sel = presses.filter((p) => at.some((a) => Math.abs(a - p.t) <= 0.02)).map((p) => ({ pi, t: p.t }));
    const v = getApp().view;
    setApp({ sel });
    setView({ span: Math.max(v.span, Math.min(600, last - first + 4)), start: Math.max(0, first - 1), follow: false });
  };
  const setSwap = (si: number, f: (s: Pad["swaps"][number]) => Pad["swaps"][number]) =>
    padEdit(pi, (p) => ({ ...p, swaps: p.swaps.map((s, j) => (j === si ? f(s) : s)) }), true);
  return (
    <div className="ws-erow col" title={t("pad.swapHint")}>
      <span className="ws-label">{t("pad.swaps")}</span>
      {(pad.swaps ?? []).map((sw, si) => (
        <div className="ws-target" data-testid="swap-row" key={si}>
          {sw.at?.length ? (
            <button data-testid="swap-at" className="ws-chip" title={sw.at.map((a) => clockText(a, 2)).join("  ")} onClick={() => showAt(sw.at!)}>
              {t("pad.swapAt", { n: sw.at.length })}
            </button>
          ) : (
            <>
              <NumberField
                testid="swap-from"
                value={Math.round(sw.from * 1000) / 1000}
                min={0}
                max={1e6}
                step={0.001}
                onCommit={(v) => setSwap(si, (s) => ({ ...s, from: v >= s.to ? s.to - 0.001 : v }))}
              />
              <span>–</span>
              <NumberField
                testid="swap-to"
                value={Math.round(sw.to * 1000) / 1000}
                min={0}
                max={1e6}
                step={0.001}
                onCommit={(v) => setSwap(si, (s) => ({ ...s, to: v <= s.from ? s.from + 0.001 : v }))}
              />
              <span>{"s · " + t("pad.swapN", { n: presses.filter((p) => p.t >= sw.from && p.t < sw.to).length })}</span>
            </>
          )}
          {sw.targets.map((tg, ti) => (
            <button key={ti} className="ws-chip" data-testid="swap-target" onClick={() => openPicker({ pad: pi, target: ti, swap: si })}>
              {targetName(tg, cues, t("tgt.midi"))}
            </button>
          ))}
          <button data-testid="swap-target-add" className="ws-btn" onClick={() => openPicker({ pad: pi, target: null, swap: si })}>
            {t("pad.swapTarget")}
          </button>
          <button data-testid="swap-remove" className="ws-btn" onClick={() => padEdit(pi, (p) => ({ ...p, swaps: p.swaps.filter((_, j) => j !== si) }), true)}>
            ✕
          </button>
        </div>
      ))}
      <div className="ws-erow">
        <button
          data-testid="swap-add"
          className="ws-btn"
          onClick={() => {
            const v = getApp().view;
            padEdit(pi, (p) => ({ ...p, swaps: [...(p.swaps ?? []), { id: "", from: round1(v.start), to: round1(v.start + v.span), targets: [] }] }), true);
          }}
        >
          {t("pad.swapAdd")}
        </button>
        <span className="ws-note">{t("pad.swapHint")}</span>
      </div>
    </div>
  );
}

function Slider(props: { testid: string; value: number; onChange: (v: number) => void }) {
  return (
    <>
      <input
        type="range"
        data-testid={props.testid}
        min={0}
        max={1}
        step={0.01}
        value={props.value}
        onKeyDown={(e) => e.stopPropagation()}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <span className="ws-val mono">{Math.round(props.value * 100)}</span>
    </>
  );
}

// The page time, renewed every second while a timed note may show.
function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, [active]);
  return active ? Math.max(now, Date.now()) : now;
}

export function PadEditor() {
  const t = useTexts();
  const song = useSong();
  const pi = useApp((s) => s.pad);
  const selN = useApp((s) => s.sel.length);
  const solo = useApp((s) => s.solo);
  const note = useApp((s) => s.modeNote);
  const now = useNow(!!note);
  if (!song) return <div className="ws-editor" data-testid="pad-editor" />;
  const pad = song.doc.pads[pi];
  if (!pad) {
    return (
      <div className="ws-editor" data-testid="pad-editor">
        {selN > 0 && <PressPanel />}
        <div className="ws-note">{t("pads.hint")}</div>
      </div>
    );
  }
  const rule = pad.rule;
  const info = sourceInfo(rule.source);
  const k = beatsPerBarOf(song.analysis, song.doc);
  const mode = shownMode(pad.mode);
  const shown = { ...shownRule(rule), ...shownPad(pad) };
  const holdBeats = shown.holdBeats;
  return (
    <div className="ws-editor" data-testid="pad-editor">
      {selN > 0 && <PressPanel />}
      <div className="ws-erow">
        <i className="ws-swatch big" style={{ background: pad.color }} />
        <input
          data-testid="pad-name"
          className="ws-text"
          value={pad.name}
          onChange={(e) => {
            const name = e.target.value;
            padEdit(pi, (p) => ({ ...p, name }), false);
          }}
        />
        {PALETTE.slice(0, 8).map((c, i) => (
          <button
            key={c}
            data-testid={"pad-color-" + (i + 1)}
            className={"ws-dotbtn" + (pad.color.toLowerCase() === c ? " ring" : "")}
            style={{ background: c }}
            onClick={() => padEdit(pi, (p) => ({ ...p, color: c }), true)}
          />
        ))}
        <label className="ws-check">
          <input type="checkbox" data-testid="pad-on" checked={pad.enabled} onChange={(e) => padEdit(pi, (p) => ({ ...p, enabled: e.target.checked }), true)} />
          {t("pad.enabled")}
        </label>
        <span data-testid="pad-count" className="ws-chip">
          {t("pads.presses", { n: song.presses?.[pi]?.length ?? 0 })}
        </span>
      </div>

      <div className="ws-erow">
        <span className="ws-label">{t("pad.source")}</span>
        <select data-testid="pad-source" className="ws-select" value={rule.source} onChange={(e) => ruleEdit(pi, (r) => ruleForSource(r, e.target.value))}>
          {SOURCES.map((s) => (
            <option key={s.id} value={s.id}>
              {t(SOURCE_TEXT[s.id])}
            </option>
          ))}
        </select>
        {info.stem && (
          <button
            data-testid="pad-solo"
            className={"ws-btn" + (solo.includes(info.stem) ? " lit" : "")}
            title={t("solo.padHint", { stem: t(STEM_TEXT[info.stem]) })}
            onClick={() => toggleSolo(info.stem!)}
          >
            {"🎧 " + t("solo.padBtn")}
          </button>
        )}
        {rule.source === "phrase" && (
          <>
            <span>{t("pad.phraseN")}</span>
            <NumberField testid="pad-bars" value={shown.bars} min={1} max={64} onCommit={(v) => ruleEdit(pi, (r) => ({ ...r, bars: v }))} />
          </>
        )}
      </div>

      {info.sens && (
        <div className="ws-erow">
          <span className="ws-label" title={t("pad.minHint")}>
            {t("pad.min")}
          </span>
          <Slider testid="pad-min" value={shown.min} onChange={(v) => ruleEdit(pi, (r) => ruleWithMin(r, v))} />
          {info.max && (
            <>
              <span title={t("pad.maxHint")}>{t("pad.max")}</span>
              <Slider testid="pad-max" value={shown.max} onChange={(v) => ruleEdit(pi, (r) => ruleWithMax(r, v))} />
            </>
          )}
        </div>
      )}

      {info.bar && (
        <div className="ws-erow" title={t("pad.barHint")}>
          <span className="ws-label">{t("pad.bar")}</span>
          <span>{t("pad.perBar")}</span>
          <NumberField testid="pad-perbar" value={shown.perBar} min={0} max={32} onCommit={(v) => ruleEdit(pi, (r) => ({ ...r, perBar: v }))} />
          <span>{shown.perBar > 0 ? t("pad.perBarN") : t("pad.perBarAll")}</span>
          <span>{" · " + t("pad.pos")}</span>
          {[...Array.from({ length: Math.min(8, k) }, (_, i) => i + 1), 0].map((n) => (
            <button
              key={n}
              data-testid={"pad-pos-" + n}
              className={"ws-btn" + (shown.pos.includes(n) ? " lit" : "")}
              onClick={() => ruleEdit(pi, (r) => ({ ...r, pos: togglePos(r.pos, n) }))}
            >
              {n ? t("pad.posBeat", { n }) : t("pad.posOff")}
            </button>
          ))}
          {shown.pos.length > 0 && (
            <button data-testid="pad-pos-all" className="ws-btn" onClick={() => ruleEdit(pi, (r) => ({ ...r, pos: [] }))}>
              {t("pad.posAll")}
            </button>
          )}
        </div>
      )}
      {info.bar && <SplitRow song={song} pi={pi} />}

      {(info.pattern || info.snap) && (
        <div className="ws-erow">
          {info.pattern && (
            <label className="ws-check">
              <input type="checkbox" data-testid="pad-pattern" checked={!!rule.pattern} onChange={(e) => ruleEdit(pi, (r) => ({ ...r, pattern: e.target.checked }))} />
              {t("pad.pattern")}
            </label>
          )}
          {info.snap && (
            <label className="ws-check">
              <input
                type="checkbox"
                data-testid="pad-snap"
                checked={!!rule.snap}
                onChange={(e) => ruleEdit(pi, (r) => ({ ...r, snap: e.target.checked, grid: e.target.checked && (r.grid ?? "any") === "any" ? "sixteenth" : r.grid }))}
              />
              {t("pad.snap")}
            </label>
          )}
          <span className="ws-note">{t(rule.snap ? "pad.snapHint" : "pad.patternHint")}</span>
        </div>
      )}

      <StemsNoteRow song={song} pad={pad} />

      <div className="ws-erow">
        <span className="ws-label">{t("pad.grid")}</span>
        <span className="ws-switch">
          {GRIDS.map((g) => (
            <button key={g} data-testid={"grid-" + g} className={"ws-btn" + (shown.grid === g ? " lit" : "")} onClick={() => ruleEdit(pi, (r) => ({ ...r, grid: g }))}>
              {t(GRID_TEXT[g])}
            </button>
          ))}
        </span>
      </div>

      <div className="ws-erow">
        <span className="ws-label">{t("pad.every")}</span>
        <NumberField testid="pad-every" value={shown.every} min={1} max={64} onCommit={(v) => ruleEdit(pi, (r) => ({ ...r, every: v }))} />
        <span>{t("pad.everyN") + " · " + t("pad.skip")}</span>
        <NumberField testid="pad-skip" value={shown.skip} min={0} max={999} onCommit={(v) => ruleEdit(pi, (r) => ({ ...r, skip: v }))} />
        <span>{" · " + t("pad.gap")}</span>
        <NumberField testid="pad-gap" value={shown.minGapMs} min={0} max={10000} onCommit={(v) => ruleEdit(pi, (r) => ({ ...r, minGapMs: v }))} />
        <span>{t("pad.unitMs")}</span>
      </div>

      <div className="ws-erow">
        <span className="ws-label">{t("pad.levels")}</span>
        {(["levelMin", "levelMax"] as const).map((f) => (
          <select key={f} data-testid={"pad-" + f.toLowerCase()} className="ws-select" value={shown[f]} onChange={(e) => ruleEdit(pi, (r) => ({ ...r, [f]: Number(e.target.value) }))}>
            {[1, 2, 3, 4, 5].map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        ))}
        <span>{" · " + t("pad.kinds")}</span>
        {KINDS.map((kd) => (
          <button key={kd} data-testid={"pad-kind-" + kd} className={"ws-btn" + (shown.kinds.includes(kd) ? " lit" : "")} onClick={() => ruleEdit(pi, (r) => ({ ...r, kinds: toggleKind(r.kinds, kd) }))}>
            {t(SECTION_TEXT[kd])}
          </button>
        ))}
      </div>

      <div className="ws-erow">
        <span className="ws-label">{t("pad.ranges")}</span>
        {shown.ranges.map((r, i) => (
          <span key={i} className="ws-chip" data-testid="pad-range">
            {`${r[0].toFixed(1)}–${r[1].toFixed(1)} s `}
            <button className="ws-x" data-testid="pad-range-remove" onClick={() => ruleEdit(pi, (x) => ({ ...x, ranges: (x.ranges ?? []).filter((_, j) => j !== i) }))}>
              ✕
            </button>
          </span>
        ))}
        <button
          data-testid="pad-range-add"
          className="ws-btn"
          onClick={() => {
            const v = getApp().view;
            ruleEdit(pi, (r) => ({ ...r, ranges: [...(r.ranges ?? []), [round1(v.start), round1(v.start + v.span)]] }));
          }}
        >
          {t("pad.rangeAdd")}
        </button>
        {(shown.added.length > 0 || shown.removed.length > 0) && (
          <button data-testid="pad-manual-clear" className="ws-btn" onClick={() => ruleEdit(pi, (r) => ({ ...r, added: [], removed: [] }))}>
            {`${t("pad.manualClear")} (${shown.added.length}+${shown.removed.length}−)`}
          </button>
        )}
      </div>

      <div className="ws-erow">
        <span className="ws-label">{t("pad.mode")}</span>
        <span className="ws-switch">
          {(["trigger", "flash", "float"] as const).map((m) => (
            <button key={m} data-testid={"mode-" + m} className={"ws-btn" + (mode === m ? " lit" : "")} onClick={() => padEdit(pi, (p) => ({ ...p, mode: m }), true)}>
              {t(PAD_MODE_TEXT[m])}
            </button>
          ))}
        </span>
        {modeNoteShown(note, pi, pad.mode, now) && (
          <span data-testid="mode-auto" className="ws-note">
            {t("kind.auto", { mode: t(modeKey(pad.mode)), why: t(KIND_WHY[note!.why]) })}
          </span>
        )}
      </div>

      {(mode === "flash" || mode === "float") && (
        <div className="ws-erow">
          <span className="ws-label">{t("pad.holdFor")}</span>
          {holdBeats > 0 ? (
            <NumberField testid="pad-hold-beats" value={holdBeats} min={0.0625} max={64} step={0.0625} onCommit={(v) => padEdit(pi, (p) => ({ ...p, holdBeats: v }), false)} />
          ) : (
            <NumberField testid="pad-hold-ms" value={shown.flashMs} min={20} max={60000} onCommit={(v) => padEdit(pi, (p) => ({ ...p, flashMs: v }), false)} />
          )}
          <span className="ws-switch">
            <button data-testid="hold-ms" className={"ws-btn" + (holdBeats > 0 ? "" : " lit")} onClick={() => padEdit(pi, (p) => ({ ...p, holdBeats: 0 }), true)}>
              {t("pad.unitMs")}
            </button>
            <button data-testid="hold-beats" className={"ws-btn" + (holdBeats > 0 ? " lit" : "")} onClick={() => padEdit(pi, (p) => ({ ...p, holdBeats: (p.holdBeats ?? 0) > 0 ? p.holdBeats : 1 }), true)}>
              {t("pad.unitBeats")}
            </button>
          </span>
          {holdBeats > 0 &&
            ([0.25, 0.5, 1, 2, 4] as const).map((b, i) => (
              <button key={b} data-testid={"hold-quick-" + b} className={"ws-btn" + (holdBeats === b ? " lit" : "")} onClick={() => padEdit(pi, (p) => ({ ...p, holdBeats: b }), true)}>
                {["1/4", "1/2", "1", "2", "4"][i]}
              </button>
            ))}
        </div>
      )}

      {mode === "float" && (
        <div className="ws-erow">
          <span className="ws-label">{t("pad.floatRow")}</span>
          <span>{t("pad.floatFrom")}</span>
          <Slider testid="float-from" value={shown.floatFrom} onChange={(v) => padEdit(pi, (p) => ({ ...p, floatFrom: v }), false)} />
          <span>{t("pad.floatTo")}</span>
          <Slider testid="float-to" value={shown.floatTo} onChange={(v) => padEdit(pi, (p) => ({ ...p, floatTo: v }), false)} />
          <span className="ws-note">{t("pad.floatHint")}</span>
        </div>
      )}

      <Targets song={song} pi={pi} />
      <Swaps song={song} pi={pi} />

      <div className="ws-erow">
        <button
          data-testid="pad-remove"
          className="ws-btn danger"
          onClick={() => {
            editDoc((d) => ({ ...d, pads: d.pads.filter((_, i) => i !== pi) }), true);
            setApp({ pad: Math.max(0, pi - 1), sel: [] });
          }}
        >
          {t("pad.remove")}
        </button>
      </div>
    </div>
  );
}

