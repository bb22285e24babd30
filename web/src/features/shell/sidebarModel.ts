// What the sidebar lists: tasks grouped by what they need from the builder, their order, counts
// and row subtitles.
import { parseTimestamp } from '../../app/observability/timestamps';
import type { TaskSummary } from '../../ipc/types';
import { sidebarGroup, stageLabel, stageWorkingLabel, type AgentActivity, type SidebarGroup } from '../tasks/stages';

export interface PeerPresence {
  sessionId: string;
  builder: { displayName: string; avatarUrl?: string | null };
  activeTasks: { taskId: string; stage?: string | null }[];
  // The chats whose agent runs in that instance; absent from records of older instances.
  activeChats?: string[];
}

export function idNumber(id: string): number {
  const match = /-(\d+)$/.exec(id);
  return match ? Number(match[1]) : 0;
}

export type Groups = Record<SidebarGroup, TaskSummary[]>;

export function groupTasks(
  tasks: TaskSummary[],
  activity: (taskId: string) => AgentActivity,
  search: string,
  peers: PeerPresence[] = [],
): Groups {
  const query = search.trim().toLowerCase();
  const elsewhere = new Set(peers.flatMap((p) => p.activeTasks.map((t) => t.taskId)));
  const groups: Groups = { 'needs-you': [], running: [], idle: [], archive: [] };
  for (const task of tasks) {
    if (query && !task.title.toLowerCase().includes(query)) continue;
    if (elsewhere.has(task.id)) continue;
    groups[sidebarGroup(task, activity(task.id))].push(task);
  }
  // Newest first. Task ids carry no number to sort by (their suffix is part of a ULID), so the
  // creation time orders them; the number ending an older id breaks ties. Stable sorts keep the
  // list's order between equal keys.
  for (const key of ['needs-you', 'running', 'idle'] as const) {
    groups[key] = [...groups[key]].sort(
      (a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : idNumber(b.id) - idNumber(a.id)),
    );
  }
  groups.archive = [...groups.archive].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return groups;
}

export function age(since: string | null | undefined, now: number): string {
  if (!since) return '';
  const then = parseTimestamp(since);
  if (Number.isNaN(then)) return '';
  const minutes = Math.max(0, now - then) / 60_000;
  if (minutes < 60) return `${Math.max(1, Math.floor(minutes))}m`;
  const hours = minutes / 60;
  if (hours < 24) return `${Math.floor(hours)}h`;
  return `${Math.floor(hours / 24)}d`;
}

const join = (parts: string[]) => parts.filter((p) => p !== '').join(' · ');

export function taskSubtitle(task: TaskSummary, group: SidebarGroup, now: number, activity: AgentActivity = 'none'): string {
  switch (group) {
    case 'needs-you': {
      const changes = task.currentStageStatus === 'changes_requested' ? (task.stage === 'release' ? 'merge' : 'changes') : '';
      const stalled = !changes && task.currentStageStatus !== 'awaiting_approval' && activity === 'stalled' ? 'agent stalled' : '';
      return join(['task', stageLabel(task.stage).toLowerCase(), changes || stalled, age(task.needsYouSince ?? task.updatedAt, now)]);
    }
    case 'running':
      return join(['task', stageWorkingLabel(task.stage).toLowerCase(), age(task.updatedAt, now)]);
    case 'idle':
      return join(['task', stageLabel(task.stage).toLowerCase(), age(task.updatedAt, now)]);
    default:
      return '';
  }
}

export interface ElsewhereRow {
  key: string;
  peer: PeerPresence;
  taskId: string;
  title: string | null;
  subtitle: string;
}

export function elsewhereRows(peers: PeerPresence[], tasks: Record<string, TaskSummary>): ElsewhereRow[] {
  return peers.flatMap((peer) =>
    peer.activeTasks.map((active) => ({
      key: `${peer.sessionId}:${active.taskId}`,
      peer,
      taskId: active.taskId,
      title: tasks[active.taskId]?.title ?? null,
      subtitle: active.stage ? `${peer.builder.displayName} · ${stageLabel(active.stage).toLowerCase()}` : peer.builder.displayName,
    })),
  );
}
