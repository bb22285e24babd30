// Two boundaries around the root: the outer one only says that the page broke; the inner one shows
// the error with a way back.
import { Component, type ErrorInfo, type ReactNode } from 'react';

import { reportFrontendError } from '../../ipc/commands';
import { crashReportClient } from './crashReporter';

interface State {
  error: Error | null;
  componentStack: string | null;
}

export class OuterBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    if (this.state.failed) return <p role="alert">Something went wrong. Restart quorvel.</p>;
    return this.props.children;
  }
}

export class AppErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    const componentStack = info.componentStack ?? null;
    this.setState({ componentStack });
    console.error('[quorvel] Uncaught render error:', error, componentStack);
    try {
      crashReportClient()?.captureException(error, { tags: { category: 'render' }, extra: { componentStack } });
    } catch {
      // never throws
    }
    reportFrontendError({
      errorType: error?.name ?? 'Error',
      message: error?.message ?? String(error),
      stack: error?.stack ?? null,
      componentStack,
    }).catch(() => undefined);
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-panel" role="alert">
        <h2>Something went wrong</h2>
        <p>{error.message || 'Unknown error'}</p>
        {componentStack && <pre className="error-panel__stack">{componentStack}</pre>}
        <button type="button" className="btn btn--secondary btn--md" onClick={() => this.setState({ error: null, componentStack: null })}>
          Dismiss
        </button>
      </div>
    );
  }
}
