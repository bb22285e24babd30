// Pure rules of chats: the automatic title, the new task's title, type guess and story brief.
import type { ChatInsight } from '../../ipc/types';

export const NEW_CHAT_TITLE = 'Chat: New chat';
export const MAX_AUTO_TITLE = 60;

export type InsightKind = 'finding' | 'decision' | 'proposed_action' | 'bug';
export const INSIGHT_KINDS: readonly InsightKind[] = ['finding', 'decision', 'proposed_action', 'bug'];
export const KIND_HEADING: Record<InsightKind, string> = {
  finding: 'Findings',
  decision: 'Decisions',
  proposed_action: 'Proposed actions',
  bug: 'Bugs',
};
export const KIND_BADGE: Record<InsightKind, string> = {
  finding: 'FINDING',
  decision: 'DECISION',
  proposed_action: 'PROPOSED',
  bug: 'BUG',
};

export function autoTitle(insightTitle: string): string {
  const trimmed = insightTitle.trim();
  return trimmed.length > MAX_AUTO_TITLE ? trimmed.slice(0, MAX_AUTO_TITLE).trimEnd() : trimmed;
}

export function taskTitleFromChat(chatTitle: string): string {
  return chatTitle.replace(/^chat:\s*/i, '').trim() || 'New task';
}

export type ChatTaskType = 'task' | 'bug' | 'improvement';

export function guessTaskType(selected: readonly ChatInsight[]): ChatTaskType {
  if (selected.some((i) => i.kind === 'bug')) return 'bug';
  if (selected.some((i) => i.kind === 'proposed_action')) return 'improvement';
  return 'task';
}

// Insights by kind in the fixed kind order, each kind in recorded order; unknown kinds are left out.
export function byKind(insights: readonly ChatInsight[]): { kind: InsightKind; insights: ChatInsight[] }[] {
  return INSIGHT_KINDS.map((kind) => ({ kind, insights: insights.filter((i) => i.kind === kind) })).filter((g) => g.insights.length > 0);
}

export function storyBrief(chat: { chatId: string; title: string; createdAt: string }, selected: readonly ChatInsight[]): string {
  const lines = ['## Story Brief', '', `From chat: ${chat.title} (${chat.createdAt})`, ''];
  for (const group of byKind(selected)) {
    lines.push(`### ${KIND_HEADING[group.kind]}`, '');
    for (const insight of group.insights) {
      lines.push(`- **${insight.title}** — ${insight.summary}`);
      if (insight.fileRefs.length > 0) lines.push(`  - Files: ${insight.fileRefs.join(', ')}`);
    }
    lines.push('');
  }
  lines.push(`Originating chat: ${chat.title} (${chat.chatId})`);
  return lines.join('\n');
}
