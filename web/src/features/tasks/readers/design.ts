// The design stage's content (description blocks and mockup tables) and the architecture intel
// check.
import { labelledBlocks, parseSections } from './sections';

export function mockupFileList(text: string | null | undefined, extension: string): string[] {
  const files: string[] = [];
  const ext = extension.toLowerCase();
  const fileName = new RegExp(`^[A-Za-z0-9._-]+\\.${ext.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, 'i');
  for (const line of (text ?? '').split('\n')) {
    if (!line.includes('|')) continue;
    if (/^[\s|:-]*$/.test(line)) continue;
    const cells = line.split('|').slice(1, -1).map((c) => c.trim());
    if (cells.length < 2) continue;
    if (cells[0].toLowerCase() === 'element' || /^-+$/.test(cells[0])) continue;
    for (const cell of cells) {
      const name = cell.replace(/^`+|`+$/g, '').trim();
      if (fileName.test(name)) {
        files.push(name);
        break;
      }
    }
  }
  return files;
}

export interface MockupGroup {
  slug: string;
  versions: { version: number; file: string }[];
}

export function mockupVersions(files: string[]): MockupGroup[] {
  const groups = new Map<string, MockupGroup>();
  for (const file of files) {
    const match = /^(.*)[-.]v(\d+)\.html$/i.exec(file);
    const slug = match ? match[1] : file.replace(/\.html$/i, '');
    const version = match ? Number(match[2]) : 1;
    let group = groups.get(slug);
    if (!group) {
      group = { slug, versions: [] };
      groups.set(slug, group);
    }
    group.versions.push({ version, file });
  }
  for (const group of groups.values()) group.versions.sort((a, b) => a.version - b.version);
  return [...groups.values()];
}

export interface DesignReading {
  problem?: string;
  experience?: string;
  informationHierarchy?: string;
  userFlows?: string;
  statesAndEdgeCases?: string;
  mockups: string[];
  pencilPngs: string[];
  mockupReference?: string;
  hasDeeperWritten: boolean;
}

export function readDesign(content: string | null | undefined): DesignReading {
  const sections = parseSections(content);
  const description = sections.find((s) => s.heading === 'UX Description');
  const mockup =
    sections.find((s) => s.heading === 'Mockup Reference') ?? sections.find((s) => s.heading === 'Pencil Mockup Reference');
  const blocks = labelledBlocks(description?.content, [
    'Problem',
    'What the user experiences',
    'Information hierarchy',
    'User flows',
    'States and edge cases',
  ]);
  const mockupReference = mockup && mockup.content.trim() !== '' ? mockup.content : undefined;
  const reading: DesignReading = {
    problem: blocks['Problem'],
    experience: blocks['What the user experiences'],
    informationHierarchy: blocks['Information hierarchy'],
    userFlows: blocks['User flows'],
    statesAndEdgeCases: blocks['States and edge cases'],
    mockups: mockupFileList(mockup?.content, 'html'),
    pencilPngs: mockupFileList(mockup?.content, 'png'),
    mockupReference,
    hasDeeperWritten: false,
  };
  reading.hasDeeperWritten = Boolean(
    reading.informationHierarchy || reading.userFlows || reading.statesAndEdgeCases || reading.mockupReference,
  );
  return reading;
}

export type ArchitectureIntel =
  | { pass: 'decisions'; decisions: ({ id: string } & Record<string, unknown>)[]; answers?: unknown }
  | ({ pass: 'full' } & Record<string, unknown>);

type Member = 'string' | 'number' | 'boolean';
type Entry = Record<string, unknown>;

function isEntry(value: unknown): value is Entry {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The entry with each named member that holds another type left out, and each named list kept as
// its entries of the right kind: the intel is read from state.json, which anyone who can push may
// have written, and the panel shows these members as text and lists.
function typedEntry(value: Entry, members: Record<string, Member>, lists: Record<string, (item: unknown) => unknown> = {}): Entry {
  const out: Entry = { ...value };
  for (const [key, kind] of Object.entries(members)) if (key in out && typeof out[key] !== kind) delete out[key];
  for (const [key, item] of Object.entries(lists)) {
    if (!(key in out)) continue;
    if (Array.isArray(out[key])) out[key] = (out[key] as unknown[]).map(item).filter((v) => v !== undefined);
    else delete out[key];
  }
  return out;
}

const text = (item: unknown) => (typeof item === 'string' ? item : undefined);
const entryOf = (members: Record<string, Member>) => (item: unknown) => (isEntry(item) ? typedEntry(item, members) : undefined);

const option = entryOf({ label: 'string', detail: 'string', recommended: 'boolean' });
const scorecardItem = entryOf({ name: 'string', note: 'string' });

function entryList(value: unknown, read: (item: Entry, index: number) => Entry): Entry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item, index) => (isEntry(item) ? [read(item, index)] : []));
}

export function checkArchitectureIntel(value: unknown): ArchitectureIntel | undefined {
  if (!isEntry(value)) return undefined;
  const intel = value;
  if (intel.pass !== 'decisions' && intel.pass !== 'full') return undefined;
  const typed = typedEntry(intel, { summary: 'string', diagram: 'string' });
  if (intel.pass === 'decisions' || 'decisions' in intel)
    typed.decisions = entryList(intel.decisions, (d, index) => {
      const decision = typedEntry(d, { what: 'string', why: 'string' }, { options: option });
      // An id names the decision's answer; one without a usable id gets its place in the list.
      if (typeof decision.id !== 'string' || decision.id.trim() === '') decision.id = `decision-${index}`;
      return decision;
    });
  if ('phases' in intel)
    typed.phases = entryList(intel.phases, (p) =>
      typedEntry(p, { number: 'number', title: 'string', outcome: 'string', effort: 'string' }, { files: text, verification: text }),
    );
  if ('scorecard' in intel)
    typed.scorecard = entryList(intel.scorecard, (e) => typedEntry(e, { category: 'string', label: 'string', count: 'number' }, { items: scorecardItem }));
  return typed as ArchitectureIntel;
}
