// Rule lists of the permission tiers in the sizes the backend answers (16, 4, 11 and 16 rules).
import type { PermissionTierRules } from '../ipc/types';

const rules = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => `Bash(${prefix} ${i}:*)`);

export const TIER_RULES: PermissionTierRules = {
  tier1ReadInspections: rules(16, 'git status'),
  tier2ScopedFilesystem: rules(4, 'Edit'),
  tier3WorkflowWrites: rules(11, 'git commit'),
  deny: rules(16, 'rm'),
};
