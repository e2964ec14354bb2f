// Small pieces shared by the picker and the pad editor's target notes.
import { useTexts } from "../texts";
import { KIND_HINT, KIND_TEXT } from "../texts/options";
import type { PressKind } from "./recognize";

export const asKind = (k: string | null | undefined): PressKind => (k === "piano" || k === "float" ? k : "trigger");

// "Trigger", "Piano" or "Float"; `titleKind` gives the title when it differs.
export function KindBadge({
  kind,
  titleKind,
  title,
}: {
  kind: string | null | undefined;
  titleKind?: string;
  title?: string;
}) {
  const t = useTexts();
  const k = asKind(kind);
  const tk = asKind(titleKind ?? k);
  return (
    <span data-testid="kind-badge" data-kind={k} className={"pk-badge " + k} title={title ?? t(KIND_HINT[tk])}>
      {t(KIND_TEXT[k])}
    </span>
  );
}
