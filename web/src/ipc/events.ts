// Subscriptions to events pushed by the backend: a plain form whose release works once, and a
// component-scoped hook that follows its component's life.
import { useEffect, useRef, useState } from 'react';

import { hostEvents, type HostEvent } from './bridge';
import { reportError } from '../app/observability/crashReporter';
import { ipcMetrics } from './metrics';

export type BackendEvent<T> = HostEvent<T>;
export type Release = () => void;

// Category under which failed subscriptions reach the crash reporter.
export const LISTEN_FAILURE_CATEGORY = 'event.listen';

export async function listenBackendEvent<T>(name: string, handler: (event: BackendEvent<T>) => void): Promise<Release> {
  const registry = hostEvents();
  if (!registry) throw `Cannot listen to ${name}: the host's event registry is missing`;
  const id = registry.listen(name, handler as (event: HostEvent) => void);
  ipcMetrics.recordListen(name);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    ipcMetrics.recordUnlisten(name);
    try {
      registry.unlisten(name, id);
    } catch {
      // a release never throws
    }
  };
}

// Subscribes to several events at once; the returned release ends every subscription, including
// those still being set up.
export function listenBackendEvents(handlers: Record<string, (payload: never) => void>): Release {
  const releases: Release[] = [];
  let gone = false;
  for (const [name, handler] of Object.entries(handlers)) {
    listenBackendEvent(name, (event) => handler(event.payload as never)).then(
      (release) => (gone ? release() : releases.push(release)),
      () => undefined,
    );
  }
  return () => {
    gone = true;
    releases.forEach(releaseQuietly);
  };
}

function releaseQuietly(release: Release): void {
  try {
    release();
  } catch {
    // a release never throws
  }
}

// Subscribes while the component is mounted. A new handler function does not re-subscribe; a new
// name does. Returns whether the subscription is in place.
export function useBackendEvent<T>(name: string, handler: (payload: T) => void): boolean {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const [isListenerReady, setListenerReady] = useState(false);

  useEffect(() => {
    let gone = false;
    let release: Release | null = null;
    listenBackendEvent<T>(name, (event) => {
      if (!gone) handlerRef.current(event.payload);
    }).then(
      (fresh) => {
        if (gone) {
          releaseQuietly(fresh);
          return;
        }
        release = fresh;
        setListenerReady(true);
      },
      (error: unknown) => {
        reportError({ category: LISTEN_FAILURE_CATEGORY, extra: { eventName: name } }, error);
      },
    );
    return () => {
      gone = true;
      setListenerReady(false);
      if (release) releaseQuietly(release);
    };
  }, [name]);

  return isListenerReady;
}
