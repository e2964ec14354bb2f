// The pad editor's split row (one pad into several) and its stems note.
import { useApp } from "../../store";
import { useTexts, type TextKey } from "../../texts";
import { failureText } from "../../texts/failures";
import { SPLIT_TEXT } from "../../texts/options";
import { editDoc } from "../glue";
import { ensureStems } from "../listen/player";
import { useSelectedPad } from "./edit";
import { stemsNote } from "./notes";
import { MAX_PADS, sourceInfo } from "./pads";
import { applySplit, splitByPlace, splitByStrength, type SplitPart } from "./split";

export function SplitRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  if (!sp || !sourceInfo(sp.pad.rule.source).bar) return null;
  const { song, pi } = sp;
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
      <button
        data-testid="split-strength"
        className="ws-btn"
        disabled={!byS || full}
        title={title(byS, "split.noStrength")}
        onClick={() => go(byS)}
      >
        {`✂ ${t("split.byStrength")} (${byS?.length ?? 0})`}
      </button>
      <button
        data-testid="split-place"
        className="ws-btn"
        disabled={!byP || full}
        title={title(byP, "split.noPlace")}
        onClick={() => go(byP)}
      >
        {`✂ ${t("split.byPlace")} (${byP?.length ?? 0})`}
      </button>
      <span className="ws-note">{full ? t("split.full", { n: MAX_PADS }) : t("split.hint")}</span>
    </div>
  );
}

export function StemsNoteRow() {
  const t = useTexts();
  const sp = useSelectedPad();
  const hash = useApp((s) => s.hash);
  const job = useApp((s) => (s.hash ? s.stems[s.hash] : undefined));
  const n = sp ? stemsNote(sp.pad.rule.source, sp.song.analysis, job) : null;
  if (!n) return null;
  return (
    <div className="ws-erow" data-testid="stems-note" data-kind={n.kind}>
      {n.kind === "vocalNone" && <span className="ws-warn">{t("stems.vocalNone")}</span>}
      {n.kind === "done" && <span className="ws-ok">{"✓ " + t(n.key)}</span>}
      {n.kind === "working" && <span>{t("solo.working", { p: n.p })}</span>}
      {n.kind === "noModel" && <span className="ws-err">{t("solo.noModel")}</span>}
      {n.kind === "error" && <span className="ws-err">{t("solo.error", { e: failureText(n.e, t) })}</span>}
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
