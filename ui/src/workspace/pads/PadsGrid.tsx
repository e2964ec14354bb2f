// The pads grid: one tile per pad with its LED, name and press count, the
// "+" tile and the pad-set menu.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api";
import { getApp, setApp, useApp, useSong } from "../../store";
import { useTexts } from "../../texts";
import { editDoc } from "../glue";
import type { Pad, Song } from "../../types";
import { countWarns, flashedPad, noHitsText } from "./notes";
import { MAX_PADS, applyPadSet, newPad, type PadSetMode } from "./pads";
import { useMidiReach } from "../../targets/midiReach";
import { padUnreachable } from "../../targets/reach";
import { padSharesKey } from "../../targets/sharedKey";
import { SharedKeyMark } from "./SharedKey";

function useFlash(pads: Pad[], hash: string | undefined): number[] {
  const log = useApp((s) => s.log);
  const [lit, setLit] = useState<Record<number, number>>({});
  const last = useRef<unknown>(null);
  useEffect(() => {
    const newest = log[0];
    if (!newest || newest === last.current) return;
    last.current = newest;
    const i = flashedPad(pads, newest, hash);
    if (i < 0) return;
    const at = performance.now();
    setLit((m) => ({ ...m, [i]: at }));
    const id = setTimeout(() => setLit((m) => (m[i] === at ? { ...m, [i]: 0 } : m)), 220);
    return () => clearTimeout(id);
  }, [log, pads, hash]);
  return pads.map((_, i) => lit[i] || 0);
}

async function choosePadSet(choice: string): Promise<void> {
  const mode: PadSetMode = choice === "add" ? "add" : "replace";
  const list = await api.padPreset(choice === "classic" ? "classic" : "layers").catch(() => null);
  if (!Array.isArray(list) || !list.length) return;
  const song = getApp().song;
  if (!song) return;
  const pads = applyPadSet(song.doc, list, mode);
  editDoc((d) => ({ ...d, pads }), true);
  setApp({ pad: 0, sel: [] });
}

function CountLine({ pad, song, presses }: { pad: Pad; song: Song; presses: number }) {
  const t = useTexts();
  const none = noHitsText(pad, song.analysis, presses);
  if (none)
    return (
      <span data-testid="pad-count-line" className="ws-tile-n warn" title={t(none)}>
        {t(none)}
      </span>
    );
  return (
    <span data-testid="pad-count-line" className={"ws-tile-n" + (countWarns(pad, song.analysis) ? " warn" : "")}>
      {pad.enabled ? t("pads.presses", { n: presses }) : t("pads.off")}
    </span>
  );
}

export function PadsGrid() {
  const t = useTexts();
  const song = useSong();
  const sel = useApp((s) => s.pad);
  const pads = song?.doc.pads ?? [];
  const lit = useFlash(pads, song?.doc.hash);
  const reach = useMidiReach(pads.some((p) => p.targets?.some((k) => k.kind === "midi")));
  if (!song) return <div className="ws-grid" data-testid="pads-grid" />;
  const counts = pads.map((_, i) => song.presses?.[i]?.length ?? 0);
  return (
    <div className="ws-grid" data-testid="pads-grid">
      <div className="ws-grid-head">
        <span className="ws-title">{t("pads.title")}</span>
        <select
          data-testid="pad-sets"
          className="ws-select"
          title={t("sets.hint")}
          value=""
          onChange={(e) => {
            const v = e.target.value;
            e.target.value = "";
            if (v) void choosePadSet(v);
          }}
        >
          <option value="">{t("sets.title")}</option>
          <option value="add" disabled={pads.length >= MAX_PADS}>
            {t("sets.add")}
          </option>
          <option value="layers">{t("sets.layers")}</option>
          <option value="classic">{t("sets.classic")}</option>
        </select>
      </div>
      <div className="ws-tiles">
        {pads.map((p, i) => (
          <div
            key={p.id + ":" + i}
            data-testid="pad-tile"
            data-index={i}
            data-on={p.enabled ? "1" : "0"}
            className={"ws-tile" + (p.enabled ? " on" : " off") + (i === sel ? " sel" : "") + (lit[i] ? " lit" : "")}
            style={{ "--pad": p.color } as React.CSSProperties}
            onClick={() => setApp({ pad: i })}
            onDoubleClick={() =>
              editDoc(
                (d) => ({ ...d, pads: d.pads.map((x, j) => (j === i ? { ...x, enabled: !x.enabled } : x)) }),
                false,
              )
            }
          >
            <i className="ws-led" data-lit={lit[i] ? "1" : "0"} />
            {p.enabled && padUnreachable(p, reach) && (
              <span data-testid="pad-warn" className="pad-warn" title={t("reach.tile")}>
                !
              </span>
            )}
            {padSharesKey(p) && <SharedKeyMark />}
            <span className="ws-tile-name" title={p.name || `Pad ${i + 1}`}>
              {p.name || `Pad ${i + 1}`}
            </span>
            <CountLine pad={p} song={song} presses={counts[i]} />
          </div>
        ))}
        {pads.length < MAX_PADS && (
          <button
            data-testid="pad-add"
            className="ws-tile add"
            onClick={() => {
              const d = getApp().song?.doc;
              if (!d) return;
              editDoc((doc) => ({ ...doc, pads: [...doc.pads, newPad(doc)] }), true);
              setApp({ pad: d.pads.length });
            }}
          >
            +
          </button>
        )}
      </div>
      <div className="ws-note">{t("pads.hint")}</div>
    </div>
  );
}
