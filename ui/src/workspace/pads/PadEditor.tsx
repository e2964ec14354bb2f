// The pad editor: the rows of the selected pad, each a component of its own.
import { useApp, useSong } from "../../store";
import { useTexts } from "../../texts";
import { PressPanel } from "../edit/PressPanel";
import { useSelectedPad } from "./edit";
import { HoldRow, FloatRow, ModeRow } from "./ModeRows";
import { NameRow, RemoveRow, SourceRow } from "./PadRows";
import { BarRow, EveryRow, GridRow, GrooveRow, LevelsRow, RangesRow, SensRow } from "./RuleRows";
import { SplitRow, StemsNoteRow } from "./SplitRow";
import { Swaps } from "./Swaps";
import { Targets } from "./Targets";

export function PadEditor() {
  const t = useTexts();
  const song = useSong();
  const selected = useSelectedPad();
  const selN = useApp((s) => s.sel.length);
  if (!song) return <div className="ws-editor" data-testid="pad-editor" />;
  if (!selected) {
    return (
      <div className="ws-editor" data-testid="pad-editor">
        {selN > 0 && <PressPanel />}
        <div className="ws-note">{t("pads.hint")}</div>
      </div>
    );
  }
  return (
    <div className="ws-editor" data-testid="pad-editor">
      {selN > 0 && <PressPanel />}
      <NameRow />
      <SourceRow />
      <SensRow />
      <BarRow />
      <SplitRow />
      <GrooveRow />
      <StemsNoteRow />
      <GridRow />
      <EveryRow />
      <LevelsRow />
      <RangesRow />
      <ModeRow />
      <HoldRow />
      <FloatRow />
      <Targets />
      <Swaps />
      <RemoveRow />
    </div>
  );
}
