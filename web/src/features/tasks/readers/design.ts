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

export function checkArchitectureIntel(value: unknown): ArchitectureIntel | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const intel = value as Record<string, unknown>;
  if (intel.pass === 'full') return intel as ArchitectureIntel;
  if (intel.pass !== 'decisions') return undefined;
  const decisions = Array.isArray(intel.decisions) ? (intel.decisions as Record<string, unknown>[]) : [];
  return {
    ...intel,
    pass: 'decisions',
    decisions: decisions.map((d, index) =>
      typeof d?.id === 'string' && d.id.trim() !== '' ? (d as { id: string }) : { ...d, id: `decision-${index}` },
    ),
  } as ArchitectureIntel;
}
