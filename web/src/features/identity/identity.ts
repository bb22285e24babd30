// The builder identity as the page holds it. The "quorvel:identity-resolved" event carries the
// record in its stored form (snake_case keys, "git_config"/"device_id"), while the command
// `get_builder_identity` answers the camelCase form; the page keeps the latter only.
import type { BuilderIdentity, IdentitySource } from '../../ipc/types';

export interface ResolvedIdentityPayload {
  source: 'github' | 'git_config' | 'device_id';
  login?: string | null;
  display_name: string;
  email?: string | null;
  avatar_url?: string | null;
  resolved_at: string;
}

export function identityFromEvent(payload: ResolvedIdentityPayload): BuilderIdentity {
  return {
    source: payload.source.replace('_', '-') as IdentitySource,
    login: payload.login ?? null,
    displayName: payload.display_name,
    email: payload.email ?? null,
    avatarUrl: payload.avatar_url ?? null,
    resolvedAt: payload.resolved_at,
  };
}
