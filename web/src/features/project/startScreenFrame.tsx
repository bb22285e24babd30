// The start screen's first frame, in the page's HTML: the engine paints it as soon as the HTML is
// parsed, before the page's script is fetched, compiled and run, and React then renders the same
// screen over it. The markup is React's own rendering of StartScreen, made when the page is built
// for placeholder answers; a small script in the HTML fills in the answers the program handed in.
// Without them (another browser, a start that opens a project) there is no frame and nothing
// changes.
import { renderToStaticMarkup } from 'react-dom/server';

import { resetStartupData, STARTUP_ELEMENT_ID } from '../../ipc/startup';

// The element the program hands the start-up answers in, for the frame's script in the HTML.
export { STARTUP_ELEMENT_ID };

// The start screen's markup in pieces: none recent projects, or `head` + `item` x (n - 1) + `tail`
// for n of them (the first one's fields are in `head`).
export interface FrameTemplates {
  none: string;
  head: string;
  item: string;
  tail: string;
}

// Placeholders, from the private use area: the filler replaces each by its value, in one pass.
const NAME = '\uE000';
const PATH = '\uE001';
const VERSION = '\uE002';
const BUILT = '\uE003';
const ENVIRONMENT = '\uE004';
const BUILDER = '\uE005';
// The second project's path: the two renders of one and two projects share every character
// around the added item, so its markup is only found where the paths differ.
const OTHER_PATH = '\uE006';

function placeholderAnswers(paths: string[]): Record<string, unknown> {
  return {
    get_initial_path: null,
    get_recent_projects: paths.map((path) => ({ path, name: NAME, openedAt: '' })),
    get_build_info: { version: VERSION, buildTimestamp: BUILT, environment: ENVIRONMENT },
    get_builder_identity: {
      source: 'git',
      login: null,
      displayName: BUILDER,
      email: null,
      avatarUrl: null,
      resolvedAt: '',
    },
  };
}

function handIn(answers: Record<string, unknown>): void {
  document.getElementById(STARTUP_ELEMENT_ID)?.remove();
  const block = document.createElement('script');
  block.type = 'application/json';
  block.id = STARTUP_ELEMENT_ID;
  block.textContent = JSON.stringify({ answers });
  document.head.appendChild(block);
  resetStartupData();
}

// React's markup of the start screen for the answers handed in (in a document: the screen reads
// them from the page's data block). Its modules are loaded after the first answers are in place,
// as a page load loads them; called again, the screen reads the answers again, its stores not.
export async function renderStartScreen(answers: Record<string, unknown>): Promise<string> {
  handIn(answers);
  const { StartScreen } = await import('./StartScreen');
  return renderToStaticMarkup(<StartScreen />);
}

function commonPrefix(a: string, b: string, limit: number): number {
  let n = 0;
  while (n < limit && a[n] === b[n]) n += 1;
  return n;
}

// Needs a document (jsdom when the page is built); leaves the placeholder answers in it.
export async function startScreenFrameTemplates(): Promise<FrameTemplates> {
  const one = await renderStartScreen(placeholderAnswers([PATH]));
  const two = await renderStartScreen(placeholderAnswers([PATH, OTHER_PATH]));
  const none = await renderStartScreen(placeholderAnswers([]));
  const prefix = commonPrefix(one, two, one.length);
  const suffix = commonPrefix([...one].reverse().join(''), [...two].reverse().join(''), one.length - prefix);
  const item = two.slice(prefix, two.length - suffix);
  if (!item.includes(OTHER_PATH) || item.includes(PATH)) throw new Error('The start screen has no repeated project item');
  return { none, head: one.slice(0, prefix), item: item.replaceAll(OTHER_PATH, PATH), tail: one.slice(prefix) };
}

// The frame's markup for the data the program handed in, or null when the start screen is not what
// the page shows first or the answers are not as the screen expects. Runs in the page's HTML as the
// source text of this function: it uses nothing from outside it.
export function fillStartScreenFrame(templates: FrameTemplates, data: unknown): string | null {
  const answers = (data as { answers?: Record<string, unknown> } | null)?.answers;
  if (!answers || answers.get_initial_path !== null) return null;
  const recent = answers.get_recent_projects as { name?: unknown; path?: unknown }[] | undefined;
  const info = answers.get_build_info as Record<string, unknown> | null | undefined;
  const builder = answers.get_builder_identity as { displayName?: unknown } | null | undefined;
  if (!Array.isArray(recent) || !info || typeof info !== 'object' || !builder || typeof builder !== 'object') return null;
  if (!recent.every((p) => p && typeof p.name === 'string' && typeof p.path === 'string')) return null;
  const escape = (value: unknown) => String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  const fill = (text: string, project: { name?: unknown; path?: unknown } | null) =>
    text.replace(/[\uE000-\uE005]/g, (slot) =>
      escape(
        [
          project?.name,
          project?.path,
          info.version,
          info.buildTimestamp,
          info.environment,
          builder.displayName ?? '',
        ][slot.charCodeAt(0) - 0xe000],
      ),
    );
  if (recent.length === 0) return fill(templates.none, null);
  let out = fill(templates.head, recent[0]);
  for (let i = 1; i < recent.length; i += 1) out += fill(templates.item, recent[i]);
  return out + fill(templates.tail, null);
}
