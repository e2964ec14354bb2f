// The centre column: the song header, the view bar, the solo bar and the
// timeline (or the analysis progress while there is no analysis).
import { useEffect, useRef, useState, type ReactNode } from "react";
import { markOverflow } from "../chrome/overflow";
import { api } from "../api";
import { patchSettings } from "../shell/actions";
import { analysisFitsDoc } from "../shell/analysedTempo";
import { baseName } from "../shell/format";
import { listedInError } from "../shell/songs";
import { openPadsFile, savePadsFile } from "../shell/padsFile";
import { sendSettings } from "../shell/settings";
import { isDirty } from "../shell/signature";
import { getApp, setApp, useApp, useSong } from "../store";
import { useTexts, type TextKey } from "../texts";
import { failureText } from "../texts/failures";
import { LANE_TEXT, STEM_TEXT } from "../texts/options";
import { editDoc, setView } from "./glue";
import * as A from "./edit/actions";
import type { MenuChoice } from "./edit/selection";
import {
  clearSolo,
  ensureStems,
  previewPlaying,
  setFollowPads,
  startPreview,
  stopPreview,
  toggleSolo,
} from "./listen/player";
import { STEM_NAMES, heardStems, soloState } from "./listen/solo";
import { LANES, toggledLanes } from "./timeline/lanes";
import { halvedBpm, isStraightGrid, parseBpmAnswer, shiftText, tempoTitle } from "./timeline/format";
import { Timeline } from "./timeline/Timeline";
import { UnsavedNote } from "./UnsavedNote";
import { canZoomIn, canZoomOut, sliderSpan, sliderValue, spanText, maxSpan } from "./timeline/view";
import type { Analysis, Song } from "../types";

// How long "saved" and a failed Open stay beside the file buttons.
const FILE_NOTE_MS = 4000;

function FileButtons({ doc }: { doc: SongDoc }) {
  const t = useTexts();
  const msg = useApp((s) => s.fileMsg);
  const hash = useApp((s) => s.hash);
  const [, tick] = useState(0);
  const dirty = isDirty(doc);
  const file = doc.file || "";
  const at = msg && "at" in msg ? msg.at : undefined;
  useEffect(() => {
    if (at === undefined) return;
    const id = setTimeout(() => tick((n) => n + 1), Math.max(0, FILE_NOTE_MS - (Date.now() - at)) + 10);
    return () => clearTimeout(id);
  }, [at]);
  const fresh = at === undefined || Date.now() - at < FILE_NOTE_MS;
  // An error stays with the song it was about; the others name their file.
  const mine =
    msg &&
    (msg.kind === "err"
      ? msg.hash === hash
      : !("path" in msg) || !msg.path || msg.path === file || msg.kind === "audio");
  return (
    <span className="ws-filebtns">
      <button data-testid="file-open" title={t("file.openHint")} onClick={() => void openPadsFile()}>
        {"📂 " + t("file.open")}
      </button>
      <button
        data-testid="file-save"
        className={dirty ? "warn" : ""}
        title={file ? `${t("file.saveHint")}\n${file}` : t("file.saveNew")}
        onClick={() => void savePadsFile(false)}
      >
        {"💾 " + t("file.save") + (dirty ? " •" : "")}
      </button>
      <button data-testid="file-saveas" title={t("file.saveAsHint")} onClick={() => void savePadsFile(true)}>
        {t("file.saveAs")}
      </button>
      <UnsavedNote />
      {file && (
        <span data-testid="file-name" className={"ws-chip" + (dirty ? " warn" : "")} title={file}>
          {baseName(file) + (dirty ? " *" : "")}
        </span>
      )}
      {mine && msg.kind === "saved" && fresh && (
        <span data-testid="file-msg" className="ws-ok">
          {t("file.saved")}
        </span>
      )}
      {mine && msg.kind === "err" && fresh && (
        <span data-testid="file-err" className="ws-err">
          {t("file.err", { e: failureText(msg.text, t) })}
        </span>
      )}
      {mine && <AudioNote />}
    </span>
  );
}

type SongDoc = Song["doc"];

// While the audio of an opened pads file is being asked for: names the file's own song.
function AudioNote() {
  const t = useTexts();
  const msg = useApp((s) => s.fileMsg);
  if (msg?.kind !== "audio") return null;
  return (
    <span data-testid="file-audio" className="ws-warn">
      {t("file.findAudio", { name: msg.name })}
    </span>
  );
}

function ListenControls({ hasAnalysis }: { hasAnalysis: boolean }) {
  const t = useTexts();
  const p = useApp((s) => s.preview);
  const hash = useApp((s) => s.hash);
  const osc = useApp((s) => s.s?.settings?.previewOsc !== false);
  const failed = useApp((s) => (s.listenError && s.listenError.hash === s.hash ? s.listenError.e : undefined));
  const ended = useApp((s) => s.listenEnded);
  const label = p.loading ? "…" : p.playing ? "■ " + t("song.stopListen") : "▶ " + t("song.listen");
  return (
    <>
      <button
        data-testid="listen"
        className={"ws-btn ws-listen" + (p.playing ? " lit" : "")}
        disabled={!hasAnalysis}
        title={t("song.listenHint")}
        onClick={() => {
          if (previewPlaying() || p.playing) stopPreview(true);
          else if (hash) void startPreview(hash, getApp().cursor);
        }}
      >
        <span>{label}</span>
        {/* As wide as either label, so that a start or stop never wraps the header and resizes the timeline. */}
        <span className="ws-listen-room" aria-hidden="true">
          {"▶ " + t("song.listen")}
        </span>
        <span className="ws-listen-room" aria-hidden="true">
          {"■ " + t("song.stopListen")}
        </span>
      </button>
      {failed !== undefined && (
        <span className="ws-err" data-testid="listen-error" title={failed}>
          {t("song.listenError", { e: failureText(failed, t) })}
        </span>
      )}
      {ended && (
        <span className="ws-warn" data-testid="listen-ended">
          {t("song.listenEnded", { name: ended.name })}
        </span>
      )}
      <label className="ws-check" title={t("song.listenFire")}>
        <input
          type="checkbox"
          data-testid="listen-osc"
          checked={osc}
          onChange={(e) => {
            patchSettings({ previewOsc: e.target.checked });
            if (previewPlaying()) stopPreview(true);
          }}
        />
        {t("song.listenFire")}
      </label>
    </>
  );
}

function Header({ song }: { song: Song }) {
  const t = useTexts();
  const doc = song.doc;
  const an = song.analysis;
  const hash = useApp((s) => s.hash);
  const inError = useApp((s) => listedInError(s.s, s.hash, song.status));
  const segs = an?.tempo ?? [];
  const straight = isStraightGrid(segs);
  // Three groups, each wrapping on its own: when the header gives way to the
  // timeline and shows its first line only, ▶ Listen is on it.
  return (
    <div className="ws-head" data-testid="song-head">
      <span className="ws-head-part ws-head-info">
        <span className="ws-name" title={doc.name}>
          {doc.name}
        </span>
        <FileButtons doc={doc} />
        {an && !inError && (
          <>
            <span className="ws-bpm" data-testid="song-bpm">
              {an.bpm.toFixed(2)}
              <small> BPM</small>
            </span>
            <span className="ws-chip" data-testid="tempo-chip" title={tempoTitle(segs)}>
              <i className={"ws-dot " + (straight ? "ok" : "warn")} />
              {t(straight ? "song.grid" : "song.free")}
              {segs.length > 1 ? " · " + t("song.tempoParts", { n: segs.length }) : ""}
              {" · " + (doc.beatsPerBar ?? an.beatsPerBar ?? 4) + "/4"}
            </span>
          </>
        )}
      </span>
      <span className="ws-head-part ws-head-listen">
        <ListenControls hasAnalysis={!!an && !inError} />
      </span>
      <span className="ws-head-part ws-head-tools">
        <TempoButtons song={song} inError={inError} />
        <button
          data-testid="reanalyze"
          className="ws-btn"
          title={t("song.reanalyze")}
          onClick={() => hash && void api.reanalyze(hash).catch(() => {})}
        >
          ↻
        </button>
      </span>
    </div>
  );
}

// Halve, double or set the tempo, and move the downbeat.
function TempoButtons({ song, inError }: { song: Song; inError: boolean }) {
  const t = useTexts();
  const doc = song.doc;
  // A song in error has no tempo to halve, double or replace.
  const an = inError ? null : song.analysis;
  // While the tempo is found again after an edit of it, the shown analysis
  // is the one found with the old settings: halving it would set a tempo off
  // by what the settings moved the estimate.
  const analysedTempo = useApp((s) => s.analysedTempo);
  const found = analysisFitsDoc(analysedTempo, song) ? an : null;
  const shift = doc.downbeatShift ?? 0;
  const setBpm = () => {
    const answer = window.prompt(t("song.bpmPrompt"), doc.bpm == null ? "" : String(doc.bpm));
    if (answer === null) return;
    const bpm = parseBpmAnswer(answer);
    editDoc((d) => ({ ...d, bpm }), true);
  };
  return (
    <>
      <button
        data-testid="bpm-half"
        className="ws-btn"
        disabled={!found}
        title={t("song.halfHint")}
        onClick={() => found && editDoc((d) => ({ ...d, bpm: halvedBpm(found.bpm, 0.5) }), true)}
      >
        {t("song.half")}
      </button>
      <button
        data-testid="bpm-double"
        className="ws-btn"
        disabled={!found}
        title={t("song.halfHint")}
        onClick={() => found && editDoc((d) => ({ ...d, bpm: halvedBpm(found.bpm, 2) }), true)}
      >
        {t("song.double")}
      </button>
      <button data-testid="bpm-set" className="ws-btn" disabled={!an} onClick={setBpm}>
        {t("song.bpmSet")}
      </button>
      <span className="ws-shift" title={t("song.shiftHint")}>
        <button
          data-testid="shift-left"
          className="ws-btn"
          onClick={() => editDoc((d) => ({ ...d, downbeatShift: (d.downbeatShift ?? 0) - 1 }), false)}
        >
          ◀
        </button>
        <span data-testid="shift-label">{t("song.shift") + shiftText(shift)}</span>
        <button
          data-testid="shift-right"
          className="ws-btn"
          onClick={() => editDoc((d) => ({ ...d, downbeatShift: (d.downbeatShift ?? 0) + 1 }), false)}
        >
          ▶
        </button>
      </span>
    </>
  );
}

function LanesButton() {
  const t = useTexts();
  const shown = useApp((s) => s.s?.settings?.showLanes) ?? [];
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    // The button itself toggles; any other press outside the pop-up closes it.
    const close = (e: PointerEvent) => {
      if (anchor.current && !anchor.current.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener("pointerdown", close, true);
    return () => window.removeEventListener("pointerdown", close, true);
  }, [open]);
  const on = LANES.filter((l) => shown.includes(l.id));
  return (
    <span className="ws-pop-anchor" ref={anchor}>
      <button
        data-testid="lanes-btn"
        className={"ws-btn" + (on.length ? " lit" : "")}
        title={t("song.lanes") + (on.length ? "\n♪ " + on.map((l) => t(LANE_TEXT[l.id])).join(" · ") : "")}
        onClick={() => setOpen(!open)}
      >
        {`♪ ${on.length}/8 ▾`}
      </button>
      {open && (
        <div className="ws-pop" data-testid="lanes-pop">
          <div className="ws-note">{t("song.lanes")}</div>
          {LANES.map((l) => (
            <label key={l.id} className="ws-row">
              <input
                type="checkbox"
                data-testid={"lane-" + l.id}
                checked={shown.includes(l.id)}
                onChange={() => sendSettings({ showLanes: toggledLanes(getApp().s?.settings?.showLanes, l.id) })}
              />
              <i className="ws-swatch" style={{ background: l.color }} />
              {t(LANE_TEXT[l.id])}
            </label>
          ))}
        </div>
      )}
    </span>
  );
}

const MENU: [MenuChoice, TextKey][] = [
  ["pad", "sel.pad"],
  ["padView", "sel.padView"],
  ["allView", "sel.allView"],
  ["fromRed", "sel.fromRed"],
  ["every2", "sel.every2"],
  ["every2b", "sel.every2b"],
  ["every4", "sel.every4"],
  ["invert", "sel.invert"],
  ["none", "sel.none"],
];

function SelectionControls() {
  const t = useTexts();
  const n = useApp((s) => s.sel.length);
  return (
    <>
      <select
        data-testid="sel-menu"
        className="ws-select"
        title={t("sel.menuHint")}
        value=""
        onChange={(e) => {
          const v = e.target.value as MenuChoice;
          e.target.value = "";
          if (v) A.selectByMenu(v);
        }}
      >
        <option value="">{t("sel.menu")}</option>
        {MENU.map(([c, k]) => (
          <option
            key={c}
            value={c}
            disabled={((c === "every2" || c === "every2b" || c === "every4") && n < 2) || (c === "none" && !n)}
          >
            {t(k)}
          </option>
        ))}
      </select>
      {n > 0 ? (
        <>
          <span data-testid="sel-chip" className="ws-chip">
            {t("sel.n", { n })}
          </span>
          <button
            data-testid="sel-assign"
            className="ws-btn"
            title={t("sel.assignHint")}
            onClick={() => A.retargetPresses(getApp().sel)}
          >
            {t("sel.assign")}
          </button>
          <button data-testid="sel-clear" className="ws-btn" onClick={() => setApp({ sel: [] })}>
            {t("sel.clear")}
          </button>
        </>
      ) : (
        <span className="ws-note">{t("song.zoomHint")}</span>
      )}
    </>
  );
}

function ViewBar({ an }: { an: Analysis }) {
  const t = useTexts();
  // Not the whole view: a page turn while following moves only its start.
  const span = useApp((s) => s.view.span);
  const follow = useApp((s) => s.view.follow);
  const d = an.duration;
  return (
    <div className="ws-bar">
      <LanesButton />
      <span className="ws-spacer" />
      <SelectionControls />
      <span className="ws-zoom" data-testid="zoomctl">
        <button
          data-testid="zoom-out"
          className="ws-btn"
          disabled={!canZoomOut(span, d)}
          title={t("song.zoomOut")}
          onClick={() => A.zoomTimeline(1.5)}
        >
          −
        </button>
        <input
          type="range"
          data-testid="zoom-slider"
          min={0}
          max={1000}
          value={sliderValue(span, d)}
          title={t("song.zoomSlider")}
          onKeyDown={(e) => e.stopPropagation()}
          onChange={(e) => A.setTimelineSpan(sliderSpan(Number(e.target.value), d))}
        />
        <button
          data-testid="zoom-in"
          className="ws-btn"
          disabled={!canZoomIn(span)}
          title={t("song.zoomIn")}
          onClick={() => A.zoomTimeline(1 / 1.5)}
        >
          +
        </button>
        <span data-testid="zoom-span" className="ws-chip mono">
          {t("song.zoomSpan", { s: spanText(Math.min(span, maxSpan(d))) })}
        </span>
      </span>
      <button
        data-testid="zoom-fit"
        className="ws-btn"
        title={t("song.fit") + " (0)"}
        onClick={() => A.zoomTimeline(0)}
      >
        ⤢
      </button>
      <button
        data-testid="follow"
        className={"ws-btn" + (follow ? " lit" : "")}
        onClick={() => setView({ follow: !getApp().view.follow })}
      >
        {"⇥ " + t("song.follow")}
      </button>
    </div>
  );
}

// Where the separated stems stand, and the button that makes them.
function SoloState({ state, hash }: { state: ReturnType<typeof soloState>; hash: string | null }) {
  const t = useTexts();
  return (
    <span data-testid="solo-state" data-state={state.kind} className="ws-solo-state">
      {state.kind === "queued" && t("solo.queued")}
      {state.kind === "working" && (
        <>
          {t("solo.working", { p: state.p })}
          <span className="ws-progress" style={{ width: 90 }}>
            <i style={{ width: `${state.p}%` }} />
          </span>
        </>
      )}
      {state.kind === "heard" && t("solo.heard")}
      {state.kind === "ready" && t("solo.ready")}
      {state.kind === "readyIdle" && <span className="ws-ok">{t("solo.readyIdle")}</span>}
      {state.kind === "noModel" && <span className="ws-err">{t("solo.noModel")}</span>}
      {state.kind === "error" && (
        <span className="ws-err" title={state.e}>
          {t("solo.error", { e: failureText(state.e, t) })}
        </span>
      )}
      {state.kind === "loadError" && (
        <span className="ws-err" title={state.e}>
          {t("solo.loadError", { e: failureText(state.e, t) })}
        </span>
      )}
      {state.kind === "make" && (
        <>
          <button
            data-testid="solo-make"
            className="ws-btn"
            title={t("solo.makeHint")}
            onClick={() => ensureStems(hash)}
          >
            {"✂ " + t("stems.make")}
          </button>
          <span className="ws-note">{t("solo.noneFollow")}</span>
        </>
      )}
      {state.kind === "none" && <span className="ws-note dim">{t("solo.none")}</span>}
    </span>
  );
}

function SoloBar() {
  const t = useTexts();
  const hash = useApp((s) => s.hash);
  const job = useApp((s) => (s.hash ? s.stems[s.hash] : undefined));
  const solo = useApp((s) => s.solo);
  const follow = useApp((s) => s.s?.settings?.listenPads !== false);
  const pads = useSong()?.doc.pads;
  const heardNow = useApp((s) => s.preview.heard);
  const clicks = useApp((s) => s.s?.settings?.previewClick !== false);
  const heard = heardStems(follow, pads, solo);
  const loadError = useApp((s) =>
    s.stemsLoadError && s.stemsLoadError.hash === s.hash ? s.stemsLoadError.e : undefined,
  );
  const state = soloState(job, heard, heardNow, loadError);
  return (
    <div className="ws-bar ws-solo" data-testid="solobar" title={t("solo.hint")}>
      <span>{"🎧 " + t("solo.title")}</span>
      <label data-testid="listen-pads" className={"ws-chip" + (follow ? " lit" : "")} title={t("solo.followHint")}>
        <input type="checkbox" checked={follow} onChange={(e) => setFollowPads(e.target.checked)} />
        {"🔗 " + t("solo.follow")}
      </label>
      {STEM_NAMES.map((s) => (
        <button
          key={s}
          data-testid={"solo-" + s}
          className={"ws-btn" + (heard.includes(s) ? " lit" : "")}
          onClick={() => toggleSolo(s)}
        >
          {t(STEM_TEXT[s])}
        </button>
      ))}
      <button data-testid="solo-all" className={"ws-btn" + (heard.length ? "" : " lit")} onClick={clearSolo}>
        {t("solo.all")}
      </button>
      <SoloState state={state} hash={hash} />
      <span className="ws-spacer" />
      <label data-testid="listen-click" className="ws-chip" title={t("song.clickHint")}>
        <input
          type="checkbox"
          checked={clicks}
          onChange={(e) => {
            patchSettings({ previewClick: e.target.checked });
          }}
        />
        {t("song.click")}
      </label>
    </div>
  );
}

function Progress({ song }: { song: Song }) {
  const t = useTexts();
  const st = song.status;
  const p = Math.round((st?.progress ?? 0) * 100);
  return (
    <div className="ws-analysing" data-testid="analysis-progress">
      <div>
        {st?.state === "error" ? `${t("songs.error")}: ${failureText(st.error, t)}` : `${t("songs.analyzing")}… ${p}%`}
      </div>
      <div className="ws-progress wide">
        <i style={{ width: `${st?.state === "error" ? 0 : p}%` }} />
      </div>
    </div>
  );
}

export function SongView() {
  const t = useTexts();
  const song = useSong();
  if (!song) {
    return (
      <div className="ws-centre">
        <div className="ws-empty" data-testid="song-none">
          {t("song.none")}
        </div>
        <AudioNote />
      </div>
    );
  }
  const an = song.analysis;
  return (
    <Rows key={an ? "timeline" : "progress"}>
      <Header song={song} />
      {an && <ViewBar an={an} />}
      {an && <SoloBar />}
      {an ? <Timeline /> : <Progress song={song} />}
    </Rows>
  );
}

// The song's rows, each marked while it gave way and scrolls.
function Rows({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const rows = Array.from(box.current?.children ?? []) as HTMLElement[];
    return markOverflow(rows.filter((r) => r.dataset.testid !== "wave-area"));
  }, []);
  return (
    <div className="ws-centre" ref={box}>
      {children}
    </div>
  );
}
