import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { Toast } from '../app/stores/toastStore';
import { Avatar, initials } from './Avatar';
import { Button } from './Button';
import { visibleSuggestions } from './Combobox';
import { ContextMenu, placeMenu } from './ContextMenu';
import { Input } from './controls';
import { Modal } from './Modal';
import { ToastList } from './ToastList';

describe('primitives', () => {
  afterEach(() => vi.useRealTimers());

  it('a loading button shows a spinner, is disabled and does not pulse', () => {
    const onClick = vi.fn();
    render(
      <Button loading attention onClick={onClick}>
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(button).toHaveProperty('disabled', true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.hasAttribute('data-attention')).toBe(false);
    expect(button.querySelector('.spinner')).not.toBeNull();
  });

  it('an input takes its id from the label and points at its error', () => {
    render(<Input label="Base  branch" error="No such branch" />);
    const input = screen.getByRole('textbox');
    expect(input.id).toBe('base-branch');
    expect(input.getAttribute('aria-describedby')).toBe('base-branch-error');
    expect(screen.getByRole('alert').textContent).toBe('No such branch');
  });

  it('a dialog that is not dismissible ignores Escape and backdrop clicks', () => {
    const onClose = vi.fn();
    const { rerender } = render(
      <Modal open onClose={onClose} label="Confirm" dismissible={false}>
        <p>body</p>
      </Modal>,
    );
    const dialog = document.querySelector('dialog')!;
    fireEvent.keyDown(dialog, { key: 'Escape' });
    fireEvent.mouseDown(dialog);
    fireEvent.mouseUp(dialog);
    expect(onClose).not.toHaveBeenCalled();
    rerender(
      <Modal open onClose={onClose} label="Confirm">
        <p>body</p>
      </Modal>,
    );
    fireEvent.mouseDown(dialog);
    fireEvent.mouseUp(dialog);
    fireEvent.mouseDown(screen.getByText('body'));
    fireEvent.mouseUp(dialog);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  // The keyboard goes back to the control that opened the dialog; when that control is gone (its
  // view made way for another) or nothing had the keyboard, to the stand-in: the given one, else
  // the page's focus home; never to the page's body.
  it.each([
    ['the opener, still there', 'opener', false, false, 'opener'],
    ['the focus home, the opener gone', 'opener', true, false, 'home'],
    ['the given stand-in, the opener gone', 'opener', true, true, 'stand-in'],
    ['the focus home, nothing had the keyboard', null, false, false, 'home'],
  ] as const)('a closed dialog returns the keyboard to %s', (_what, from, openerGone, givenStandIn, expected) => {
    function Page({ open, opener }: { open: boolean; opener: boolean }) {
      return (
        <>
          {opener && <button type="button">opener</button>}
          <div tabIndex={-1} data-focus-home="">
            home
          </div>
          <button type="button">stand-in</button>
          <Modal
            open={open}
            onClose={() => undefined}
            label="Dialog"
            returnFocus={givenStandIn ? () => screen.getByRole('button', { name: 'stand-in' }) : undefined}
          >
            <button type="button">inside</button>
          </Modal>
        </>
      );
    }
    const { rerender } = render(<Page open={false} opener />);
    if (from) screen.getByRole('button', { name: from }).focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    rerender(<Page open opener />);
    screen.getByRole('button', { name: 'inside' }).focus();
    rerender(<Page open={false} opener={!openerGone} />);
    expect(document.activeElement?.textContent).toBe(expected);
  });

  it('a persistent toast runs its action once, goes away on a click and never times out', () => {
    vi.useFakeTimers();
    const onDismiss = vi.fn();
    const action = vi.fn();
    const toasts: Toast[] = [
      { id: 'p', message: 'Sync paused', variant: 'warning', duration: 0, persistent: true, action: { label: 'Resume', onClick: action } },
      { id: 'e', message: 'Broke', variant: 'error', duration: 8000 },
    ];
    render(<ToastList toasts={toasts} onDismiss={onDismiss} />);
    expect(screen.getByRole('alert').textContent).toContain('Broke');
    act(() => vi.advanceTimersByTime(8000));
    act(() => vi.advanceTimersByTime(300));
    act(() => vi.advanceTimersByTime(60_000));
    expect(onDismiss.mock.calls.map((c) => c[0])).toEqual(['e']);
    fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    act(() => vi.advanceTimersByTime(300));
    expect(action).toHaveBeenCalledTimes(1);
    expect(onDismiss.mock.calls.map((c) => c[0])).toEqual(['e', 'p']);
  });

  it('offers suggestions that contain the text but are not it', () => {
    expect(visibleSuggestions('main', ['Main', 'maintenance', 'dev'])).toEqual(['maintenance']);
    expect(visibleSuggestions('  ', ['a', 'b'])).toEqual(['a', 'b']);
    expect(visibleSuggestions('', Array.from({ length: 60 }, (_, i) => `b${i}`))).toHaveLength(50);
  });

  it('keeps a context menu inside the window', () => {
    const viewport = { width: 800, height: 600 };
    expect(placeMenu({ x: 100, y: 580 }, { width: 180, height: 120 }, viewport)).toEqual({ left: 100, top: 460 });
    expect(placeMenu({ x: 790, y: 10 }, { width: 180, height: 120 }, viewport)).toEqual({ left: 610, top: 10 });
    expect(placeMenu({ x: 0, y: 0 }, { width: 900, height: 700 }, viewport)).toEqual({ left: 8, top: 8 });
  });

  it('a context menu keeps the focused item when its owner redraws it at the same point', () => {
    const items = ['Open', 'Rename', 'Delete'].map((label) => ({ label, icon: 'info' as const, onClick: vi.fn() }));
    const { rerender } = render(<ContextMenu items={items} position={{ x: 10, y: 10 }} onClose={vi.fn()} />);
    expect(document.activeElement?.textContent).toContain('Open');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('Rename');
    rerender(<ContextMenu items={[...items]} position={{ x: 10, y: 10 }} onClose={vi.fn()} />);
    expect(document.activeElement?.textContent).toContain('Rename');
    // Opened at another point, it starts again from the first item.
    rerender(<ContextMenu items={items} position={{ x: 40, y: 40 }} onClose={vi.fn()} />);
    expect(document.activeElement?.textContent).toContain('Open');
  });

  it('shows initials without a picture', () => {
    expect([initials('night owl'), initials('owl'), initials('   ')]).toEqual(['NO', 'OW', '?']);
    render(<Avatar displayName="night owl" />);
    expect(screen.getByRole('img', { name: 'night owl' }).textContent).toBe('NO');
  });
});
