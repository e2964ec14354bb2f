// The centre's lower part: the pads grid and the pad editor.
import { PadEditor } from "./pads/PadEditor";
import { PadsGrid } from "./pads/PadsGrid";

export function LowerPanel() {
  return (
    <section className="lower-panel" data-testid="lower-panel">
      <PadsGrid />
      <PadEditor />
    </section>
  );
}
