// The line that tells what a typed OSC address was recognised as.
import { useTexts } from "../texts";
import { oscWarnKey, ptypeKey } from "../texts/options";
import { KindBadge } from "./Badges";
import { rangeText } from "./kinds";
import { haveText, optionsText, recognitionFine, type Recognition } from "./recognize";

// The recognition line of a typed address, in the picker and the press
// panel; `sends`, where given, tells what a press sends.
export function OscIdLine({ rec, testid, sends }: { rec: Recognition | null; testid: string; sends?: string }) {
  const t = useTexts();
  if (!rec)
    return (
      <div data-testid={testid} data-pending="1" className="pk-id ws-note">
        …
      </div>
    );
  const p = rec.param ?? { address: "", ptype: "" };
  const bits: string[] = [t(ptypeKey(p.ptype))];
  if (p.piano) bits.push(t("ptype.pianoClip"));
  else if (p.toggle) bits.push(t("ptype.toggleClip"));
  if (p.ptype === "range" && rangeText(p)) bits.push(rangeText(p));
  if (p.options?.length) bits.push(optionsText(p.options));
  if (rec.name) bits.push(rec.name);
  if (sends !== undefined && rec.ok) bits.push(`${t("press.sends")} ${sends}`);
  bits.push(t(p.exact ? "oscid.exact" : "oscid.rule"));
  const fine = recognitionFine(rec);
  return (
    <div
      data-testid={testid}
      data-ok={fine ? "1" : "0"}
      data-warn={rec.warn || undefined}
      className={"pk-id " + (fine ? "ws-ok" : "ws-warn")}
    >
      <KindBadge kind={rec.kind} />
      <span>{bits.join(" · ")}</span>
      {rec.warn && <span>{" ⚠ " + t(oscWarnKey(rec.warn), { have: haveText(rec) })}</span>}
    </div>
  );
}
