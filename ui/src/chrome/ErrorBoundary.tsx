// Any exception while drawing a part of the page replaces that part by this
// panel, which says what happened; the rest of the page goes on. The stores
// keep their state, so "Reload view" continues where the part was. main.tsx
// puts one around the whole page too, as the last guard.
import { Component, type ReactNode } from "react";
import { useTexts } from "../texts";

function Fault({ error, view, reload }: { error: Error; view: string; reload: () => void }) {
  const t = useTexts();
  return (
    <div className="ui-error" data-testid="ui-error" data-view={view} role="alert">
      <b>{t("app.viewFault")}</b>
      <pre>{error.stack || String(error)}</pre>
      <button data-testid="ui-error-reload" onClick={reload}>
        {t("app.viewReload")}
      </button>
    </div>
  );
}

export class ErrorBoundary extends Component<{ view: string; children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error) {
    console.error(error);
  }
  render() {
    const e = this.state.error;
    if (!e) return this.props.children;
    return <Fault error={e} view={this.props.view} reload={() => this.setState({ error: null })} />;
  }
}
