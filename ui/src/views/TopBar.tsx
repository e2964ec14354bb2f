// The top bar: timecode link and clock, Resolume and MIDI chips, when to fire and arm, undo, keys and settings.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { redo, undo } from "../shell/doc";
import { formatTimecode } from "../shell/format";
import { sendSettings } from "../shell/settings";
import { playheadFrames } from "../shell/songs";
import { setApp, useApp } from "../store";
import { useTexts, type TextKey } from "../texts";
import { fitLevel } from "./fit";

// Two labels per chip text: the full and the short form (fit level 2 and up).
function Label({ full, short }: { full: string; short?: string }) {
  return (
    <>
      <span className="lbl full">{full}</span>
      <span className="lbl short">{short ?? full}</span>
    </>
  );
}

function Timecode() {
  const clock = useApp((s) => s.clock);
  const [, tick] = useState(0);
  useEffect(() => {
    if (!clock.running) return;
    const id = setInterval(() => tick((n) => n + 1), 50);
    return () => clearInterval(id);
  }, [clock.running]);
  return (
    <span className="chip mono clock" data-testid="tc-clock">
      {formatTimecode(playheadFrames(clock, performance.now()), clock.fps)}
    </span>
  );
}

function TollixChips() {
  const t = useTexts();
  const linked = useApp((s) => !!s.s?.link?.linked);
  const tcVer = useApp((s) => s.s?.link?.tcVer ?? "");
  const running = useApp((s) => !!s.s?.link?.linked && s.clock.running);
  const ltc = useApp((s) => !!s.s?.tc?.ltc);
  const recOn = useApp((s) => !!(s.s?.tc?.rec?.armed && s.s?.tc?.rec?.midi));
  const folder = useApp((s) => s.s?.tc?.folderName ?? "");
  const word = t(running ? "top.play" : "top.stop");
  return (
    <>
      <span
        className="chip"
        data-testid="link-chip"
        title={linked ? `Tollix ${tcVer} · ${t("top.linked")}` : t("top.notLinked")}
      >
        <i className={linked ? "dot on" : "dot"} />
        <Label full={t("top.tc")} short={t("top.tcShort")} />
        {!linked && <span className="lbl">{" · —"}</span>}
      </span>
      {linked && (
        <>
          <span className="chip" data-testid="play-chip" title={word}>
            <i className={running ? "dot on" : "dot"} />
            {running ? "▶" : "■"}
            <span className="lbl word">{" " + word}</span>
            {ltc && <span className="lbl">{" · LTC"}</span>}
          </span>
          <Timecode />
          <span className="chip" data-testid="rec-chip" title={t(recOn ? "top.recOn" : "top.recOff")}>
            <i className={recOn ? "dot rec blink" : "dot"} />
            <Label full={t("top.rec")} short={t("top.recShort")} />
          </span>
          {folder && (
            <span className="chip folder" data-testid="folder-chip" title={`${t("top.folder")}: ${folder}`}>
              <span className="lbl">{"📁 " + folder}</span>
            </span>
          )}
        </>
      )}
    </>
  );
}

function DeviceChips() {
  const t = useTexts();
  const res = useApp((s) => s.s?.resolume);
  const midiName = useApp((s) => s.s?.midi?.name ?? "");
  const midiErr = useApp((s) => s.s?.midi?.error ?? "");
  const midiOut = useApp((s) => !!s.s?.settings?.midiOut);
  const resDot = res?.ok === true ? "dot on" : res?.ok === false ? "dot err" : "dot";
  const resTip = res?.ok ? `${res.host}:${res.port} · ${res.layers} layers` : (res?.error ?? "");
  const open = () => setApp({ settingsOpen: true });
  return (
    <>
      <button className="chip" data-testid="res-chip" title={resTip} onClick={open}>
        <i className={resDot} />
        <span className="lbl">{t("top.resolume")}</span>
      </button>
      <button className="chip" data-testid="midi-chip" title={midiName || midiErr} onClick={open}>
        <i className={midiName ? "dot on" : midiOut ? "dot warn" : "dot"} />
        <span className="lbl">{t("top.midi")}</span>
      </button>
    </>
  );
}

function Switches() {
  const t = useTexts();
  const when = useApp((s) => s.s?.settings?.when);
  const arm = useApp((s) => !!s.s?.settings?.arm);
  const firing = useApp((s) => !!s.s?.firing);
  const send = sendSettings;
  const seg = (id: string, value: string, full: TextKey, short: TextKey) => (
    <button data-testid={id} className={when === value ? "seg lit" : "seg"} onClick={() => send({ when: value })}>
      <Label full={t(full)} short={t(short)} />
    </button>
  );
  return (
    <>
      <span className="segs" title={t("top.whenHint")}>
        {seg("when-rec", "rec", "top.whenRec", "top.whenRecShort")}
        {seg("when-play", "play", "top.whenPlay", "top.whenPlayShort")}
      </span>
      <button
        data-testid="arm"
        title={t("top.armHint")}
        className={arm ? (firing ? "arm lit pulse" : "arm lit") : "arm"}
        onClick={() => send({ arm: !arm })}
      >
        {arm && firing ? "● " + t("top.firing") : `${t("top.arm")} ${arm ? "ON" : "OFF"}`}
      </button>
    </>
  );
}

// The bar's fit level, measured after every redraw and on resize (once per
// frame): the first at which nothing overflows.
function useFitLevel(
  bar: RefObject<HTMLElement | null>,
  middle: RefObject<HTMLDivElement | null>,
  has: boolean,
): number {
  const [fit, setFit] = useState(0);
  useLayoutEffect(() => {
    if (bar.current && middle.current) setFit(fitLevel(bar.current, middle.current));
  });
  useEffect(() => {
    if (!bar.current || !middle.current) return;
    let frame = 0;
    const refit = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(
        () => bar.current && middle.current && setFit(fitLevel(bar.current, middle.current)),
      );
    };
    const ro = new ResizeObserver(refit);
    ro.observe(bar.current);
    // The chips redraw on their own; the running timecode keeps its width, so its ticks are left out.
    const mo = new MutationObserver((list) => {
      if (list.some((m) => !(m.target instanceof Node && m.target.parentElement?.closest('[data-testid="tc-clock"]'))))
        refit();
    });
    mo.observe(middle.current, { childList: true, subtree: true, characterData: true });
    return () => {
      ro.disconnect();
      mo.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [has]);
  return fit;
}

export function TopBar() {
  const t = useTexts();
  const has = useApp((s) => !!s.s);
  const linked = useApp((s) => !!s.s?.link?.linked);
  const [undoN, redoN] = useApp((s) => s.histN);
  const bar = useRef<HTMLElement>(null);
  const middle = useRef<HTMLDivElement>(null);
  const fit = useFitLevel(bar, middle, has);

  return (
    <header className="topbar" data-testid="topbar" data-fit={fit} ref={bar}>
      {has && (
        <>
          <div className="brand">
            <img src="/logo.svg" alt="" />
            {!linked && (
              <div className="brand-name">
                <b>
                  Tav<em>rik</em>
                </b>
                <small className="tagline">{t("app.tagline")}</small>
              </div>
            )}
          </div>
          <div className="middle" ref={middle}>
            <TollixChips />
            <DeviceChips />
          </div>
          <div className="right">
            <Switches />
            <button className="icon" data-testid="undo" title={t("top.undo")} disabled={!undoN} onClick={() => undo()}>
              ↶
            </button>
            <button className="icon" data-testid="redo" title={t("top.redo")} disabled={!redoN} onClick={() => redo()}>
              ↷
            </button>
            <button
              className="icon"
              data-testid="keys-btn"
              title={t("top.keys")}
              onClick={() => setApp({ keysOpen: true })}
            >
              ⌨
            </button>
            <button
              className="icon"
              data-testid="settings-btn"
              title={t("top.settings")}
              onClick={() => setApp({ settingsOpen: true })}
            >
              ⚙
            </button>
          </div>
        </>
      )}
    </header>
  );
}
