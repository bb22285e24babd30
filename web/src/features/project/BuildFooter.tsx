// The program's build and the builder, under the start screens.
import { useEffect, useState } from 'react';

import { getBuildInfo } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { peekStartupAnswer } from '../../ipc/startup';
import type { BuildInfo } from '../../ipc/types';
import { useIdentityStore } from '../identity/identityStore';

export const PRODUCT_NAME = 'quorvel';

export function BuildFooter() {
  const [info, setInfo] = useState<BuildInfo | null>(() => peekStartupAnswer<BuildInfo>('get_build_info')?.value ?? null);
  const [failure, setFailure] = useState<string | null>(null);
  const identity = useIdentityStore((s) => s.identity);
  const origin = useIdentityStore((s) => s.origin);

  useEffect(() => {
    let mounted = true;
    getBuildInfo().then(
      (value) => mounted && setInfo(value),
      (error: unknown) => {
        console.warn('[quorvel] get_build_info failed:', errorText(error));
        if (mounted) setFailure(errorText(error));
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <footer className="build-footer">
      <span id="build-info">
        {info ? `${PRODUCT_NAME} ${info.version} (built ${info.buildTimestamp}, ${info.environment})` : (failure ?? '')}
      </span>
      <span>
        Builder:{' '}
        <span id="builder-name" data-origin={origin ?? undefined}>
          {identity?.displayName ?? ''}
        </span>
      </span>
    </footer>
  );
}
