// Agents' proposals of backlog items as the review dialog edits them: one draft per proposed item,
// the answer built from the drafts, and the words that say where a proposal came from. Queued
// proposals and their drafts are kept in local storage, so a window closed mid-review loses none.
// Each queued proposal carries the project its agent worked in: the answer writes into the project
// open at the time, so a proposal is only offered while its own project is open.
import { readJson, writeStorage } from '../../app/stores/storage';
import type { ProposalResolution } from '../../ipc/types';

export interface ProposedItem {
  title?: string | null;
  description?: string | null;
  type?: string | null;
  epic?: string | null;
  module?: string | null;
  size?: string | null;
  labels?: string[] | null;
  reason?: string | null;
  key?: string | null;
  depends_on?: string[] | null;
}

export interface Proposal {
  requestId: string;
  // The project open when the proposal arrived (the page's own tag).
  projectPath?: string | null;
  origin?: string | null;
  taskId?: string | null;
  agent?: string | null;
  stage?: string | null;
  reason?: string | null;
  items?: ProposedItem[] | null;
  [key: string]: unknown;
}

export interface Draft {
  localId: string;
  keep: boolean;
  expanded: boolean;
  title: string;
  description: string;
  type: string;
  epic: string;
  module: string;
  size: string;
  labels: string[];
  reason: string;
  key: string | null;
  dependsOn: string[];
}

export const PROPOSAL_REVIEW_KEY = 'quorvel:proposalReview';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function draftsFor(proposal: Proposal): Draft[] {
  return (proposal.items ?? []).map((item, i) => ({
    localId: String(i),
    keep: true,
    expanded: false,
    title: text(item.title),
    description: text(item.description),
    type: text(item.type) || 'task',
    epic: text(item.epic),
    module: text(item.module),
    size: text(item.size),
    labels: texts(item.labels),
    reason: text(item.reason),
    key: typeof item.key === 'string' ? item.key : null,
    dependsOn: texts(item.depends_on),
  }));
}

export function originDescriptor(proposal: Proposal, taskTitle: string | undefined): string {
  const base = proposal.origin === 'chat' ? 'this chat' : taskTitle ? `task "${taskTitle}"` : 'this task';
  return proposal.stage ? `${base} (${proposal.stage})` : base;
}

export function resolutions(drafts: Draft[]): ProposalResolution[] {
  return drafts.map((d): ProposalResolution => {
    if (!d.keep) return { keep: false };
    const out: ProposalResolution = {
      keep: true,
      title: d.title.trim(),
      description: d.description,
      type: d.type,
      labels: d.labels,
      key: d.key,
      dependsOn: d.dependsOn,
    };
    if (d.epic.trim()) out.epic = d.epic.trim();
    if (d.module.trim()) out.module = d.module.trim();
    if (d.size) out.size = d.size;
    if (d.reason) out.reason = d.reason;
    return out;
  });
}

export const dismissAll = (drafts: Draft[]): ProposalResolution[] => drafts.map(() => ({ keep: false }));

export function blankKeptTitle(drafts: Draft[]): boolean {
  return drafts.some((d) => d.keep && d.title.trim() === '');
}

// The cards grouped by the epic the agent gave (trimmed; "Unassigned" when none), groups in order
// of first appearance. Editing a draft's epic does not move it.
export function epicGroups(proposal: Proposal, drafts: Draft[]): { epic: string; drafts: Draft[] }[] {
  const groups = new Map<string, Draft[]>();
  drafts.forEach((draft, i) => {
    const epic = text(proposal.items?.[i]?.epic).trim() || 'Unassigned';
    const list = groups.get(epic);
    if (list) list.push(draft);
    else groups.set(epic, [draft]);
  });
  return [...groups].map(([epic, list]) => ({ epic, drafts: list }));
}

// The name of a dependency: the sibling draft of that key (its trimmed title, else the key), else
// a backlog item's title, else the reference.
export function dependencyName(ref: string, drafts: Draft[], itemTitles: Record<string, string>): string {
  const sibling = drafts.find((d) => d.key === ref);
  if (sibling) return sibling.title.trim() || ref;
  return itemTitles[ref] || ref;
}

export interface SavedReview {
  queue: Proposal[];
  drafts: Record<string, Draft[]>;
}

// Proposals saved without their project (by an earlier version) cannot be answered safely: they
// are left out, with their drafts.
export function loadReview(): SavedReview {
  const stored = readJson(PROPOSAL_REVIEW_KEY);
  if (!stored || typeof stored !== 'object') return { queue: [], drafts: {} };
  const s = stored as Partial<SavedReview>;
  const saved = Array.isArray(s.queue) ? s.queue.filter((p): p is Proposal => Boolean(p) && typeof p.requestId === 'string') : [];
  const queue = saved.filter((p) => typeof p.projectPath === 'string' && p.projectPath !== '');
  if (queue.length < saved.length) console.warn(`[quorvel] dropped ${saved.length - queue.length} queued proposal(s) of an unknown project`);
  const savedDrafts = s.drafts && typeof s.drafts === 'object' ? (s.drafts as Record<string, Draft[]>) : {};
  const drafts = Object.fromEntries(queue.filter((p) => savedDrafts[p.requestId]).map((p) => [p.requestId, savedDrafts[p.requestId]]));
  return { queue, drafts };
}

// The oldest proposal waiting in the project, and how many more wait there.
export function proposalsOf(queue: Proposal[], projectPath: string | null): { head: Proposal | undefined; waiting: number } {
  const mine = projectPath ? queue.filter((p) => p.projectPath === projectPath) : [];
  return { head: mine[0], waiting: Math.max(0, mine.length - 1) };
}

export function saveReview(review: SavedReview): void {
  writeStorage(PROPOSAL_REVIEW_KEY, JSON.stringify(review));
}
