// The pad editor's swaps: stretches of the song, or chosen presses, that
// press other targets than the pad's own.
import { getApp, setApp, useApp } from "../../store";
import { useTexts } from "../../texts";
import type { Pad } from "../../types";
import { openPicker } from "../../targets/open";
import { targetName } from "../../targets/targets";
import { setView } from "../glue";
import { clockText } from "../timeline/format";
import { NumberField } from "./NumberField";
import { padEdit, useSelectedPad } from "./edit";
import { round1 } from "./pads";

type Swap = Pad["swaps"][number];

function SwapRow({ sw, si }: { sw: Swap; si: number }) {
  const t = useTexts();
  const cues = useApp((s) => s.s?.tc?.cues);
  const sp = useSelectedPad();
  if (!sp) return null;
  const { song, pi } = sp;
  const presses = song.presses?.[pi] ?? [];
  const showAt = (at: number[]) => {
    const first = Math.min(...at);
    const last = Math.max(...at);
    const sel = presses.filter((p) => at.some((a) => Math.abs(a - p.t) <= 0.02)).map((p) => ({ pi, t: p.t }));
    const v = getApp().view;
    setApp({ sel });
    setView({ span: Math.max(v.span, Math.min(600, last - first + 4)), start: Math.max(0, first - 1), follow: false });
  };
  const setSwap = (f: (s: Swap) => Swap) =>
    padEdit(pi, (p) => ({ ...p, swaps: p.swaps.map((s, j) => (j === si ? f(s) : s)) }), true);
  return (
    <div className="ws-target" data-testid="swap-row">
      {sw.at?.length ? (
        <button
          data-testid="swap-at"
          className="ws-chip"
          title={sw.at.map((a) => clockText(a, 2)).join("  ")}
          onClick={() => showAt(sw.at!)}
        >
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
            onCommit={(v) => setSwap((s) => ({ ...s, from: v >= s.to ? s.to - 0.001 : v }))}
          />
          <span>–</span>
          <NumberField
            testid="swap-to"
            value={Math.round(sw.to * 1000) / 1000}
            min={0}
            max={1e6}
            step={0.001}
            onCommit={(v) => setSwap((s) => ({ ...s, to: v <= s.from ? s.from + 0.001 : v }))}
          />
          <span>{"s · " + t("pad.swapN", { n: presses.filter((p) => p.t >= sw.from && p.t < sw.to).length })}</span>
        </>
      )}
      {sw.targets.map((tg, ti) => (
        <button
          key={ti}
          className="ws-chip"
          data-testid="swap-target"
          onClick={() => openPicker({ pad: pi, target: ti, swap: si })}
        >
          {targetName(tg, cues, t("tgt.midi"))}
        </button>
      ))}
      <button
        data-testid="swap-target-add"
        className="ws-btn"
        onClick={() => openPicker({ pad: pi, target: null, swap: si })}
      >
        {t("pad.swapTarget")}
      </button>
      <button
        data-testid="swap-remove"
        className="ws-btn"
        onClick={() => padEdit(pi, (p) => ({ ...p, swaps: p.swaps.filter((_, j) => j !== si) }), true)}
      >
        ✕
      </button>
    </div>
  );
}

export function Swaps() {
  const t = useTexts();
  const sp = useSelectedPad();
  if (!sp) return null;
  const { pi, pad } = sp;
  const add = () => {
    const v = getApp().view;
    padEdit(
      pi,
      (p) => ({
        ...p,
        swaps: [...(p.swaps ?? []), { id: "", from: round1(v.start), to: round1(v.start + v.span), targets: [] }],
      }),
      true,
    );
  };
  return (
    <div className="ws-erow col" title={t("pad.swapHint")}>
      <span className="ws-label">{t("pad.swaps")}</span>
      {(pad.swaps ?? []).map((sw, si) => (
        <SwapRow key={si} sw={sw} si={si} />
      ))}
      <div className="ws-erow">
        <button data-testid="swap-add" className="ws-btn" onClick={add}>
          {t("pad.swapAdd")}
        </button>
        <span className="ws-note">{t("pad.swapHint")}</span>
      </div>
    </div>
  );
}
