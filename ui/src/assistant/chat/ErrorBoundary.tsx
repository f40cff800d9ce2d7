// Keeps a failure to draw one piece of the chat (a message, or the whole chat) from blanking the
// window: the piece is replaced by a short notice and the rest of the page goes on.
import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  /** Shown in place of the piece that failed. */
  fallback: ReactNode;
  /** A new value tries the piece again (a message that changed). */
  resetKey?: unknown;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("A part of the assistant could not be shown", error, info.componentStack);
  }

  componentDidUpdate(previous: Props) {
    if (this.state.failed && previous.resetKey !== this.props.resetKey) this.setState({ failed: false });
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
