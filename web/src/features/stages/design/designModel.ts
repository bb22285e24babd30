// The design preview's layout (which mockup leads, which follow, which images are extra), mockup
// versions, and the notes pinned on a mockup.
import { forgetOnProjectSwitch } from '../../../app/projectCaches';
import { readDesignMockup } from '../../../ipc/commands';
import { mockupVersions, type DesignReading, type MockupGroup } from '../../tasks/readers/design';

export type Hero = { kind: 'mockup'; group: MockupGroup } | { kind: 'png'; filename: string } | { kind: 'placeholder' };

export interface PreviewLayout {
  hero: Hero;
  otherMockups: MockupGroup[];
  otherAssets: string[];
}

export function previewLayout(reading: Pick<DesignReading, 'mockups' | 'pencilPngs'>, listing: string[]): PreviewLayout {
  const names = [...reading.mockups];
  for (const name of listing) if (/\.html$/i.test(name) && !names.includes(name)) names.push(name);
  const groups = mockupVersions(names);
  if (groups.length > 0) return { hero: { kind: 'mockup', group: groups[0] }, otherMockups: groups.slice(1), otherAssets: [...reading.pencilPngs] };
  if (reading.pencilPngs.length > 0) return { hero: { kind: 'png', filename: reading.pencilPngs[0] }, otherMockups: [], otherAssets: reading.pencilPngs.slice(1) };
  return { hero: { kind: 'placeholder' }, otherMockups: [], otherAssets: [] };
}

// A chosen version that still exists, else the newest.
export function activeVersion(group: MockupGroup, chosen: number | undefined): { version: number; file: string } {
  return group.versions.find((v) => v.version === chosen) ?? group.versions[group.versions.length - 1];
}

// Flip goes from the newest to the one before it, and from any other back to the newest.
export function flipVersion(group: MockupGroup, active: number): number {
  const newest = group.versions[group.versions.length - 1];
  if (active === newest.version && group.versions.length > 1) return group.versions[group.versions.length - 2].version;
  return newest.version;
}

// --- notes on a mockup ---

export interface DiscussionLike {
  id: string;
  sectionId?: string | null;
  body?: string;
  authorName?: string;
  status?: string;
  createdAt?: string;
}

export interface Pin {
  note: DiscussionLike;
  number: number;
  x: number;
  y: number;
}

export const MOCKUP_ARTIFACT = 'design-mockups';

export function pinSectionId(filename: string, x: number, y: number): string {
  return `mockup:${filename}:${x.toFixed(1)},${y.toFixed(1)}`;
}

// The notes of this file whose place reads as two finite numbers, oldest first, numbered from 1.
export function pinsFor(notes: DiscussionLike[], filename: string): Pin[] {
  const prefix = `mockup:${filename}:`;
  const placed: Omit<Pin, 'number'>[] = [];
  for (const note of notes) {
    const id = note.sectionId ?? '';
    if (!id.startsWith(prefix)) continue;
    const coords = id.slice(prefix.length).split(',');
    if (coords.length !== 2 || coords.some((c) => c.trim() === '')) continue;
    const [x, y] = coords.map(Number);
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    placed.push({ note, x, y });
  }
  placed.sort((a, b) => ((a.note.createdAt ?? '') < (b.note.createdAt ?? '') ? -1 : (a.note.createdAt ?? '') > (b.note.createdAt ?? '') ? 1 : 0));
  return placed.map((pin, i) => ({ ...pin, number: i + 1 }));
}

// Where a click on the mockup places a note, in percent of its box; a keyboard click (no pointer
// position) or an empty box places it in the middle.
export function placeFromClick(box: { left: number; top: number; width: number; height: number }, pointer: { x: number; y: number } | null): { x: number; y: number } {
  if (!pointer || box.width <= 0 || box.height <= 0) return { x: 50, y: 50 };
  const clamp = (v: number) => Math.min(100, Math.max(0, v));
  return { x: clamp(((pointer.x - box.left) / box.width) * 100), y: clamp(((pointer.y - box.top) / box.height) * 100) };
}

// --- mockup HTML, loaded once per task and file and read again when its file changes ---

const loaded = new Map<string, string>();
const loads = new Map<string, Promise<string>>();
// The newest read of each key: an older read that answers later is dropped.
const generations = new Map<string, number>();
const listeners = new Set<(key: string, html: string) => void>();

const mockupKey = (taskId: string, filename: string) => `${taskId}/${filename}`;

export function cachedMockup(taskId: string, filename: string): string | undefined {
  return loaded.get(mockupKey(taskId, filename));
}

function read(key: string, taskId: string, filename: string): Promise<string> {
  const generation = (generations.get(key) ?? 0) + 1;
  generations.set(key, generation);
  const pending = readDesignMockup(taskId, filename).then((html) => {
    if (generations.get(key) !== generation) return loaded.get(key) ?? html;
    const before = loaded.get(key);
    loaded.set(key, html);
    if (before !== undefined && before !== html) for (const listener of [...listeners]) listener(key, html);
    return html;
  });
  loads.set(key, pending);
  // A failed read is forgotten so the next request tries again; what was loaded before stays.
  pending.catch(() => {
    if (loads.get(key) === pending) loads.delete(key);
  });
  return pending;
}

export function loadMockup(taskId: string, filename: string): Promise<string> {
  const key = mockupKey(taskId, filename);
  return loads.get(key) ?? read(key, taskId, filename);
}

// Reads the file again; viewers of it hear of a changed text through `onMockupChanged`.
export function reloadMockup(taskId: string, filename: string): Promise<string> {
  return read(mockupKey(taskId, filename), taskId, filename);
}

export function onMockupChanged(taskId: string, filename: string, listener: (html: string) => void): () => void {
  const key = mockupKey(taskId, filename);
  const own = (changed: string, html: string) => changed === key && listener(html);
  listeners.add(own);
  return () => listeners.delete(own);
}

// The names of the files directly in a task's folder that a change of files under the state
// directory named, or 'all' when it named the folder itself (replaced whole, by a pull say).
function namedInTaskFolder(taskId: string, paths: string[]): string[] | 'all' {
  const folder = `/.quorvel/tasks/${taskId}`;
  const names: string[] = [];
  for (const path of paths) {
    const at = path.lastIndexOf(folder);
    if (at < 0) continue;
    const rest = path.slice(at + folder.length);
    if (rest === '' || rest === '/') return 'all';
    const name = rest.slice(1);
    if (rest.startsWith('/') && !name.includes('/')) names.push(name);
  }
  return names;
}

function touchedOfKind(taskId: string, paths: string[], kind: RegExp): string[] | 'all' {
  const named = namedInTaskFolder(taskId, paths);
  return named === 'all' ? named : named.filter((name) => kind.test(name));
}

// The mockups of a task that a change of files under the state directory touched: the files named
// directly in the task's folder, or every one when the folder itself is named.
export function touchedMockups(taskId: string, paths: string[]): string[] | 'all' {
  return touchedOfKind(taskId, paths, /\.html$/i);
}

// The same for the pictures of the task's design.
export function touchedImages(taskId: string, paths: string[]): string[] | 'all' {
  return touchedOfKind(taskId, paths, /\.png$/i);
}

// Whether such a change can have changed the task's notes: its discussions file, which the
// designer's tools, another window and a collaborator's pull write as well as this panel.
export function touchesNotes(taskId: string, paths: string[]): boolean {
  const named = namedInTaskFolder(taskId, paths);
  return named === 'all' || named.includes('actions.json');
}

// Reads again the loaded mockups of the task whose files changed; the others are read when shown.
export function reloadTouchedMockups(taskId: string, paths: string[]): void {
  const touched = touchedMockups(taskId, paths);
  const prefix = `${taskId}/`;
  for (const key of [...loads.keys()]) {
    if (!key.startsWith(prefix)) continue;
    const filename = key.slice(prefix.length);
    if (touched === 'all' || touched.includes(filename)) reloadMockup(taskId, filename).catch(() => undefined);
  }
}

export function resetMockupCache(): void {
  loaded.clear();
  loads.clear();
  generations.clear();
}

// Another project's task of the same id is another task. A read still on its way answers for the
// project left: its generation is passed, so its answer is not kept.
forgetOnProjectSwitch(() => {
  loaded.clear();
  loads.clear();
  for (const [key, generation] of generations) generations.set(key, generation + 1);
});
