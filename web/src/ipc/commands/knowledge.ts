// Commands of agent tool consent, project memory and the backlog.
// Optional arguments the caller leaves out go out as null, never omitted, except for
// `update_backlog_item`, where an absent field means "leave unchanged".
import { invokeCommand } from '../invoke';
import type {
  BacklogItem,
  BacklogSize,
  JsonObject,
  McpConsentStatus,
  MemoryEntry,
  ProposalProvenance,
  ProposalResolution,
} from '../types';

// --- tool consent ---

export async function getMcpConsentStatus(): Promise<McpConsentStatus> {
  return invokeCommand('get_mcp_consent_status');
}

export async function grantMcpConsent(): Promise<void> {
  return invokeCommand('grant_mcp_consent');
}

export async function declineMcpConsent(): Promise<void> {
  return invokeCommand('decline_mcp_consent');
}

export async function revokeMcpConsent(): Promise<void> {
  return invokeCommand('revoke_mcp_consent');
}

// --- project memory ---

export async function listMemoryEntries(includeArchived = false): Promise<MemoryEntry[]> {
  return invokeCommand('list_memory_entries', { includeArchived });
}

export interface MemoryEntryChanges {
  summary?: string | null;
  content?: string | null;
  importance?: number | null;
}

export async function updateMemoryEntry(id: string, changes: MemoryEntryChanges): Promise<MemoryEntry> {
  return invokeCommand('update_memory_entry', {
    id,
    summary: changes.summary ?? null,
    content: changes.content ?? null,
    importance: changes.importance ?? null,
  });
}

export async function archiveMemoryEntry(id: string): Promise<MemoryEntry> {
  return invokeCommand('archive_memory_entry', { id });
}

export interface SupersedeInput {
  oldId: string;
  summary: string;
  content: string;
  importance: number;
  sourceTaskId?: string | null;
}

export async function supersedeMemoryEntry(input: SupersedeInput): Promise<MemoryEntry> {
  return invokeCommand('supersede_memory_entry', {
    oldId: input.oldId,
    summary: input.summary,
    content: input.content,
    importance: input.importance,
    sourceTaskId: input.sourceTaskId ?? null,
  });
}

export async function getRecentMemoryReads(limit: number): Promise<JsonObject[]> {
  return invokeCommand('get_recent_memory_reads', { limit });
}

export async function getMemoryHealth(): Promise<JsonObject> {
  return invokeCommand('get_memory_health', {});
}

// The memory view consolidates every completed task that has not been consolidated yet.
export async function runConsolidation(): Promise<unknown> {
  return invokeCommand('run_consolidation', { taskId: null });
}

export async function getConsolidationFailures(): Promise<JsonObject[]> {
  return invokeCommand('get_consolidation_failures', {});
}

export async function dismissConsolidationFailure(id: string): Promise<unknown> {
  return invokeCommand('dismiss_consolidation_failure', { id });
}

export async function retryConsolidationFailure(id: string): Promise<unknown> {
  return invokeCommand('retry_consolidation_failure', { id });
}

export async function detectExternalEdits(): Promise<JsonObject[]> {
  return invokeCommand('detect_external_edits', {});
}

export async function resolveExternalEdit(file: string, action: 'reload' | 'overwrite'): Promise<unknown> {
  return invokeCommand('resolve_external_edit', { file, action });
}

// --- backlog ---

export async function createBacklogItem(rawText: string): Promise<BacklogItem> {
  return invokeCommand('create_backlog_item', { rawText });
}

export async function listBacklogItems(): Promise<BacklogItem[]> {
  return invokeCommand('list_backlog_items');
}

export interface BacklogItemChanges {
  title?: string;
  itemType?: 'task' | 'bug' | 'improvement';
  epic?: string | null;
  module?: string | null;
  size?: BacklogSize | null;
  labels?: string[];
  duplicateOf?: string | null;
  rawText?: string;
  dependsOn?: string[];
}

const BACKLOG_ITEM_FIELDS = [
  'title',
  'itemType',
  'epic',
  'module',
  'size',
  'labels',
  'duplicateOf',
  'rawText',
  'dependsOn',
] as const satisfies readonly (keyof BacklogItemChanges)[];

// Sends only the fields the caller supplied; a supplied null clears the field.
export async function updateBacklogItem(itemId: string, changes: BacklogItemChanges): Promise<BacklogItem> {
  const args: Record<string, unknown> = { itemId };
  for (const field of BACKLOG_ITEM_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(changes, field) && changes[field] !== undefined) args[field] = changes[field];
  }
  return invokeCommand('update_backlog_item', args);
}

export async function deleteBacklogItem(itemId: string): Promise<unknown> {
  return invokeCommand('delete_backlog_item', { itemId });
}

export async function promoteBacklogItem(itemId: string): Promise<JsonObject> {
  return invokeCommand('promote_backlog_item', { itemId });
}

export async function regroomBacklogItem(itemId: string): Promise<BacklogItem> {
  return invokeCommand('regroom_backlog_item', { itemId });
}

export async function mcpRespondProposal(
  requestId: string,
  provenance: ProposalProvenance,
  items: ProposalResolution[],
): Promise<BacklogItem[]> {
  return invokeCommand('mcp_respond_proposal', { requestId, provenance, items });
}
