// The page's root for now: the program's name, its build information and who the builder is.
import { useEffect, useRef, useState } from 'react';

import { identityFromEvent, type ResolvedIdentityPayload } from './identity/identity';
import { getBuildInfo, getBuilderIdentity } from './ipc/commands';
import { errorText } from './ipc/errors';
import { useBackendEvent } from './ipc/events';
import type { BuildInfo, BuilderIdentity } from './ipc/types';
import { reportError } from './observability/crashReporter';

export const PRODUCT_NAME = 'quorvel';

type IdentityOrigin = 'event' | 'command';

export function App() {
  const [buildInfo, setBuildInfo] = useState<BuildInfo | null>(null);
  const [buildInfoError, setBuildInfoError] = useState<string | null>(null);
  const [identity, setIdentity] = useState<{ value: BuilderIdentity; origin: IdentityOrigin } | null>(null);
  const identityAnnounced = useRef(false);

  useBackendEvent<ResolvedIdentityPayload>('quorvel:identity-resolved', (payload) => {
    identityAnnounced.current = true;
    setIdentity({ value: identityFromEvent(payload), origin: 'event' });
  });

  useEffect(() => {
    document.documentElement.dataset.ready = '1';
  }, []);

  useEffect(() => {
    let mounted = true;
    getBuildInfo().then(
      (info) => {
        if (mounted) setBuildInfo(info);
      },
      (error: unknown) => {
        console.error('[quorvel] get_build_info failed:', errorText(error));
        if (mounted) setBuildInfoError(errorText(error));
      },
    );
    // The start-up announcement may have gone out before this page listened; the cached identity
    // covers that, and a later announcement wins.
    getBuilderIdentity().then(
      (cached) => {
        if (mounted && cached && !identityAnnounced.current) setIdentity({ value: cached, origin: 'command' });
      },
      (error: unknown) => {
        console.warn('[quorvel] get_builder_identity failed:', errorText(error));
        reportError({ category: 'identity.load' }, error);
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main>
      <h1>{PRODUCT_NAME}</h1>
      <p id="build-info">
        {buildInfo
          ? `${PRODUCT_NAME} ${buildInfo.version} (built ${buildInfo.buildTimestamp}, ${buildInfo.environment})`
          : (buildInfoError ?? '')}
      </p>
      <p>
        Builder:{' '}
        <span id="builder-name" data-origin={identity?.origin}>
          {identity?.value.displayName ?? ''}
        </span>
      </p>
    </main>
  );
}
