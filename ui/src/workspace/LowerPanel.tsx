// The centre's lower part: the pads grid and the pad editor.
export function LowerPanel() {
  return (
    <section className="lower-panel" data-testid="lower-panel">
      <div className="pads-grid" />
      <div className="pad-editor" />
    </section>
  );
}
