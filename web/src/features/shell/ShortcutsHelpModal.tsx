// The list of keyboard shortcuts, grouped as in the shortcut table.
import { useMemo } from 'react';

import { useAppStore } from '../../app/stores/appStore';
import { Modal } from '../../ui/Modal';
import { helpSections, keyCaps, shortcutTable } from './shortcuts';
import './overlays.css';

export function ShortcutsHelpModal() {
  const open = useAppStore((s) => s.shortcutsModalOpen);
  const close = useAppStore((s) => s.closeShortcutsModal);
  const sections = useMemo(() => helpSections(shortcutTable()), []);
  return (
    <Modal open={open} onClose={close} label="Keyboard shortcuts">
      <h2 className="modal__title">Keyboard shortcuts</h2>
      <div className="shortcuts-help">
        {sections.map(({ group, entries }) => (
          <section key={group} className="shortcuts-help__group" aria-label={group}>
            <h3 className="shortcuts-help__heading">{group}</h3>
            <ul className="shortcuts-help__list">
              {entries.map((entry) => (
                <li key={entry.id} className="shortcuts-help__entry">
                  <span>{entry.label}</span>
                  <span className="shortcuts-help__keys">
                    {keyCaps(entry.displayKey).map((cap, i) => (
                      <kbd key={i}>{cap}</kbd>
                    ))}
                  </span>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </Modal>
  );
}
