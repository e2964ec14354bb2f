// The notes beside a pad's target in the pad editor: how the pad presses it,
// its range, what is wrong with it, and whether a MIDI key reaches Resolume.
import { useApp } from "../store";
import { useTexts } from "../texts";
import { KIND_WARN_TEXT, REACH_TEXT, oscWarnKey } from "../texts/options";
import type { Pad, Target } from "../types";
import { KindBadge } from "./Badges";
import { oscNote, targetNote } from "./kinds";
import { useMidiReach } from "./midiReach";
import { reachFate, reachValues, tcOutMissing, type OscOut } from "./reach";
import { useRecognition } from "./recognition";
import { haveText } from "./recognize";

export function TargetNotes({ pad, target }: { pad: Pad; target: Target }) {
  const t = useTexts();
  const linked = useApp((s) => !!s.s?.link?.linked);
  const outs = useApp((s) => s.s?.tc?.outs) as OscOut[] | undefined;
  const resolume = useApp((s) => s.s?.settings?.resolume);
  const isOsc = (target.kind === "res" || target.kind === "osc") && !!target.address;
  const rec = useRecognition(isOsc ? target.address : "");
  const note = targetNote(pad, target, rec?.param);
  const osc = isOsc ? oscNote(rec?.warn) : null;
  const out = tcOutMissing(target, { linked, outs: outs ?? [], resolume });
  return (
    <span className="pk-notes" data-testid="target-notes">
      <KindBadge kind={note.press} titleKind={note.own} />
      {note.range && (
        <span data-testid="target-range" className="mono ws-note">
          {note.range}
        </span>
      )}
      {note.kindWarn && (
        <span data-testid="target-kind-warn" className="ws-warn">
          {"⚠ " + t(KIND_WARN_TEXT[note.kindWarn])}
        </span>
      )}
      {osc && (
        <span data-testid="target-osc-warn" className={osc.plain ? "ws-note" : "ws-warn"}>
          {(osc.plain ? "" : "⚠ ") + t(oscWarnKey(osc.code), { have: haveText(rec!) })}
        </span>
      )}
      {out && (
        <span data-testid="target-tc-out" className="ws-warn">
          {"⚠ " + t("tgt.noTcOut", out)}
        </span>
      )}
    </span>
  );
}

export function ReachNote({ target }: { target: Target }) {
  const t = useTexts();
  const reach = useMidiReach(target.kind === "midi");
  const fate = reachFate(target, reach);
  if (!fate || !reach) return null;
  const v = reachValues(target, reach);
  if (fate === "ok")
    return (
      <span data-testid="target-mapped" className="pk-reach ws-ok">
        {"✓ " + t("reach.ok", v)}
      </span>
    );
  return (
    <span data-testid="target-deaf" data-fate={fate} className="pk-reach ws-warn">
      {"⚠ " + t(REACH_TEXT[fate], v)}
    </span>
  );
}
