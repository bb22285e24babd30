import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { resetStoresForSwitch } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import type { TaskSummary } from '../../ipc/types';
import { installIpc } from '../../testing/fakeHost';
import { useTaskStore } from '../tasks/taskStore';
import { Sidebar, SIDEBAR_WINDOW_FROM } from './Sidebar';

// No layout here: every row is taken as the fallback height, and the list's top follows the
// scroll by hand.
const ROW = 44;
const COUNT = 450;

// Idle tasks, newest first as "t0", "t1", ...
function idleTasks(count: number): Record<string, TaskSummary> {
  const out: Record<string, TaskSummary> = {};
  for (let i = 0; i < count; i++) {
    const id = `t${i}`;
    const created = new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString();
    out[id] = {
      id,
      title: `Task ${i}`,
      stage: 'scope',
      status: 'active',
      type: 'task',
      phase: 0,
      totalPhases: 0,
      priority: '',
      mode: '',
      createdAt: created,
      updatedAt: created,
      isLoopedBack: false,
      currentStageStatus: 'not_started',
      needsYouSince: null,
      followsFrom: null,
      followedUpBy: [],
    } as TaskSummary;
  }
  return out;
}

const drawn = () => Array.from(document.querySelectorAll<HTMLElement>('nav.sidebar [data-task-id]')).map((r) => r.dataset.taskId!);
const spacers = () => Array.from(document.querySelectorAll<HTMLElement>('.sidebar__list--windowed > li[aria-hidden]')).map((li) => parseFloat(li.style.height));

function mount(count: number) {
  useTaskStore.setState({ tasks: idleTasks(count), hasLoadedOnce: true });
  localStorage.setItem('quorvel:nav:idle', 'true');
  render(<Sidebar />);
  const scroller = document.querySelector<HTMLElement>('.sidebar__scroll')!;
  Object.defineProperty(scroller, 'clientHeight', { value: 600, configurable: true });
  const list = document.querySelector<HTMLElement>('.sidebar__list--windowed');
  if (list) list.getBoundingClientRect = () => ({ top: -scroller.scrollTop, height: 0 }) as DOMRect;
  const scrollTo = (top: number) => {
    scroller.scrollTop = top;
    fireEvent.scroll(scroller);
  };
  return { scroller, scrollTo };
}

describe('a long sidebar group', () => {
  let style: HTMLStyleElement;
  beforeAll(() => {
    // jsdom has no CSS.escape; the ids here need no escaping.
    (globalThis as { CSS?: unknown }).CSS ??= { escape: (s: string) => s };
    style = document.createElement('style');
    style.textContent = '.sidebar__scroll { overflow-y: auto; }';
    document.head.append(style);
  });
  afterAll(() => style.remove());
  beforeEach(() => {
    installIpc({ list_directory: { value: [] } });
    useAppStore.setState({ repoInfo: null, openTabs: [], activeTabId: null, sidebarCollapsed: false });
  });
  afterEach(() => {
    resetStoresForSwitch();
    localStorage.clear();
  });

  it('draws every row below the threshold, and past it only those near view with spacers for the rest', async () => {
    mount(SIDEBAR_WINDOW_FROM - 1);
    expect(drawn()).toHaveLength(SIDEBAR_WINDOW_FROM - 1);
    expect(document.querySelector('.sidebar__list--windowed')).toBeNull();
    resetStoresForSwitch();
    document.body.innerHTML = '';

    const { scrollTo } = mount(COUNT);
    expect(drawn().length).toBeLessThan(60);
    expect(drawn()[0]).toBe('t0');
    // The rows not drawn keep their place: the spacers and the drawn rows stand for all of them.
    expect(spacers().reduce((a, b) => a + b, 0)).toBe((COUNT - drawn().length) * ROW);

    scrollTo(300 * ROW);
    await waitFor(() => expect(drawn()).toContain('t300'));
    expect(drawn()).not.toContain('t0');
    expect(drawn().length).toBeLessThan(60);
    const first = Number(drawn()[0].slice(1));
    expect(spacers()[0]).toBe(first * ROW);

    // A drawn row far down opens its task and its menu as any row does.
    fireEvent.click(screen.getByText('Task 305'));
    expect(useAppStore.getState().activeTabId).toBe('t305');
    fireEvent.contextMenu(screen.getByText('Task 306'), { clientX: 10, clientY: 10 });
    expect(await screen.findByRole('menuitem', { name: /Cancel task/ })).toBeTruthy();
  });

  it('keeps the row with the keyboard focus drawn when the list scrolls away from it', async () => {
    const { scrollTo } = mount(COUNT);
    const row = document.querySelector<HTMLElement>('[data-task-id="t3"]')!;
    act(() => row.focus());
    scrollTo(300 * ROW);
    await waitFor(() => expect(drawn()).toContain('t300'));
    expect(drawn()).toContain('t3');
    expect(document.activeElement?.getAttribute('data-task-id')).toBe('t3');
    // Its place stays: a spacer before it and one between it and the band.
    expect(spacers()[0]).toBe(3 * ROW);
    act(() => row.blur());
    await waitFor(() => expect(drawn()).not.toContain('t3'));
  });

  it('scrolls a task asked to be revealed into the drawn band, so the reveal finds its row', async () => {
    const { scroller } = mount(COUNT);
    expect(drawn()).not.toContain('t400');
    act(() => useAppStore.getState().revealTask('t400'));
    expect(scroller.scrollTop).toBe(400 * ROW - 300);
    fireEvent.scroll(scroller);
    await waitFor(() => expect(drawn()).toContain('t400'));
    await waitFor(() => expect(useAppStore.getState().revealTaskId).toBeNull());
    expect(useAppStore.getState().activeTabId).toBe('t400');
  });
});
