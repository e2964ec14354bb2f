// The Tollix tab of the picker: the show's cues, searched.
import { useApp } from "../store";
import { useTexts } from "../texts";
import type { Target } from "../types";
import { KindBadge } from "../targets/Badges";
import { startCandidate } from "../targets/oscForm";
import { visibleCues } from "./tree";
import { WindowedList } from "./Windowed";

export function TcTab({
  search,
  cand,
  onPick,
}: {
  search: string;
  cand: Target | null;
  onPick: (c: Target, apply: boolean) => void;
}) {
  const t = useTexts();
  const tc = useApp((s) => s.s?.tc);
  const cues = visibleCues(tc?.cues ?? [], search, tc?.folder);
  const pick = (c: (typeof cues)[number], apply: boolean) =>
    onPick(
      {
        ...startCandidate(),
        kind: "tc",
        cueId: c.id,
        name: c.name,
        address: undefined,
        args: [],
        upArgs: [],
      } as Target,
      apply,
    );
  return (
    <>
      <p className="ws-note">{t("tgt.tcHint")}</p>
      {!tc?.cues?.length && (
        <p className="ws-warn" data-testid="tc-none">
          {t("tgt.tcNone")}
        </p>
      )}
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
