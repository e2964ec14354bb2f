// Any exception while drawing replaces the page by this panel; the stores
// keep their state, so "Reload view" continues where the page was.
import { Component, type ReactNode } from "react";

export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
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
    return (
      <div className="ui-error" data-testid="ui-error">
        <h1>Tavrik — UI error</h1>
        <pre>{e.stack || String(e)}</pre>
        <button data-testid="ui-error-reload" onClick={() => this.setState({ error: null })}>
          Reload view
        </button>
      </div>
    );
  }
}
