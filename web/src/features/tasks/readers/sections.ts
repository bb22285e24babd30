// Reading the agents' Markdown: "## " sections with "### " subsections, labelled blocks, bullet
// lists. Tolerant by design: a missing part yields an empty or absent result, never an error.

export interface Section {
  heading: string;
  level: 2 | 3;
  content: string;
  subsections: Section[];
}

export function parseSections(text: string | null | undefined): Section[] {
  const lines = (text ?? '').split('\n');
  const flat = !lines.some((line) => line.startsWith('## '));
  const sections: Section[] = [];
  let open: Section | null = null;
  let openSub: Section | null = null;
  let buffer: string[] = [];
  // After a "# " title, or a "### " with no section to hold it, text is dropped until the next heading.
  let dropping = false;

  const store = () => {
    const content = buffer.join('\n').trim();
    buffer = [];
    if (dropping) return;
    if (openSub) openSub.content = content;
    else if (open) open.content = content;
  };

  for (const line of lines) {
    if (line.startsWith('### ')) {
      store();
      const heading = line.slice(4).trim();
      if (flat) {
        open = { heading, level: 3, content: '', subsections: [] };
        openSub = null;
        sections.push(open);
        dropping = false;
      } else if (open) {
        openSub = { heading, level: 3, content: '', subsections: [] };
        open.subsections.push(openSub);
        dropping = false;
      } else {
        openSub = null;
        dropping = true;
      }
    } else if (line.startsWith('## ')) {
      store();
      open = { heading: line.slice(3).trim(), level: 2, content: '', subsections: [] };
      openSub = null;
      sections.push(open);
      dropping = false;
    } else if (line.startsWith('# ')) {
      store();
      open = null;
      openSub = null;
      dropping = true;
    } else {
      buffer.push(line);
    }
  }
  store();
  return sections;
}

function* walk(sections: Section[]): Generator<Section> {
  for (const section of sections) {
    yield section;
    for (const sub of section.subsections) yield sub;
  }
}

export function findSection(sections: Section[], ...words: string[]): Section | undefined {
  const lowered = words.map((w) => w.toLowerCase());
  for (const section of walk(sections)) {
    const heading = section.heading.toLowerCase();
    if (lowered.some((w) => heading.includes(w))) return section;
  }
  return undefined;
}

export function findSectionExact(sections: Section[], ...names: string[]): Section | undefined {
  const lowered = names.map((n) => n.toLowerCase());
  for (const section of walk(sections)) {
    if (lowered.includes(section.heading.toLowerCase())) return section;
  }
  return undefined;
}

export function topLevelContaining(sections: Section[], word: string): Section | undefined {
  const w = word.toLowerCase();
  return sections.find((s) => s.heading.toLowerCase().includes(w));
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const BOLD_LABEL_LINE = /^\*\*[A-Za-z][^*]*:\*\*/;

export function labelledBlock(text: string | null | undefined, label: string): string | undefined {
  const lines = (text ?? '').split('\n');
  const start = new RegExp(`^\\*\\*${escapeRegExp(label)}:\\*\\*`, 'i');
  const index = lines.findIndex((line) => start.test(line));
  if (index < 0) return undefined;
  const first = lines[index].replace(start, '').trim();
  const block: string[] = first ? [first] : [];
  for (let i = index + 1; i < lines.length; i += 1) {
    if (BOLD_LABEL_LINE.test(lines[i])) break;
    block.push(lines[i]);
  }
  const joined = block.join('\n').trim();
  return joined === '' ? undefined : joined;
}

export function bulletText(line: string): string | undefined {
  const match = /^[-*]\s+(.*)$/.exec(line.trim());
  return match ? match[1].trim() : undefined;
}

export function bulletTexts(text: string | null | undefined): string[] {
  const out: string[] = [];
  for (const line of (text ?? '').split('\n')) {
    const bullet = bulletText(line);
    if (bullet !== undefined && bullet !== '') out.push(bullet);
  }
  return out;
}

export function verificationList(text: string | null | undefined): string[] | undefined {
  const block = labelledBlock(text, 'Verification');
  if (block === undefined) return undefined;
  const items: string[] = [];
  for (const line of block.split('\n')) {
    const bullet = bulletText(line);
    if (bullet === undefined) continue;
    items.push(bullet.replace(/^\[[ xX]\]\s+/, ''));
  }
  return items;
}

export function firstParagraphOf(text: string | null | undefined): string | undefined {
  const lines = (text ?? '').trim().split('\n');
  const end = lines.findIndex((line) => line.trim() === '');
  const paragraph = (end < 0 ? lines : lines.slice(0, end)).join('\n').trim();
  return paragraph === '' ? undefined : paragraph;
}

// Blocks for several labels at once; unknown bold labels stay inside the open block.
export function labelledBlocks(text: string | null | undefined, labels: string[]): Record<string, string> {
  const wanted = new Map(labels.map((label) => [label.toLowerCase(), label]));
  const blocks: Record<string, string[]> = {};
  let open: string | null = null;
  for (const line of (text ?? '').split('\n')) {
    const match = /^\*\*\s*([^*]+?)\s*:\*\*(.*)$/.exec(line);
    const label = match ? wanted.get(match[1].toLowerCase()) : undefined;
    if (match && label) {
      open = label;
      blocks[label] = [];
      const rest = match[2].trim();
      if (rest) blocks[label].push(rest);
    } else if (open) {
      blocks[open].push(line);
    }
  }
  const out: Record<string, string> = {};
  for (const [label, lines] of Object.entries(blocks)) {
    const joined = lines.join('\n').trim();
    if (joined) out[label] = joined;
  }
  return out;
}
