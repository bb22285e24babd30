// A component whose code is loaded on first use, like React's `lazy`, but without suspending: it
// draws its fallback until the code is in and then itself, as an ordinary update. React holds a
// suspended part's reveal back until 300 ms after any fallback last came or went, which a task's
// view opening a panel and then the panel's diff paid twice. Once the code is in (or was asked
// for early with `preload`), the component draws at once.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';

export interface Loadable<P> {
  Component: ComponentType<P>;
  preload: () => Promise<ComponentType<P>>;
}

type Loaded<P> = { status: 'loading' } | { status: 'ready'; component: ComponentType<P> } | { status: 'failed'; error: unknown };

export function loadable<P extends object>(load: () => Promise<ComponentType<P>>, fallback: ReactNode = null): Loadable<P> {
  let component: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const preload = () => {
    pending ??= load().then(
      (c) => (component = c),
      (error: unknown) => {
        pending = null; // a later use asks again
        throw error;
      },
    );
    return pending;
  };
  function Component(props: P) {
    const [loaded, setLoaded] = useState<Loaded<P>>(() => (component ? { status: 'ready', component } : { status: 'loading' }));
    const ready = loaded.status === 'ready';
    useEffect(() => {
      if (ready) return undefined;
      let gone = false;
      preload().then(
        (c) => !gone && setLoaded({ status: 'ready', component: c }),
        (error: unknown) => !gone && setLoaded({ status: 'failed', error }),
      );
      return () => {
        gone = true;
      };
    }, [ready]);
    // A failed load reaches the nearest error boundary, as a lazy component's does.
    if (loaded.status === 'failed') throw loaded.error;
    if (loaded.status === 'loading') return <>{fallback}</>;
    const Loaded = loaded.component;
    return <Loaded {...props} />;
  }
  return { Component, preload };
}
