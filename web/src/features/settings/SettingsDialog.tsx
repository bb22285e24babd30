// Settings over the main screen: a vertical list of sections beside the selected section's panel.
// Every panel stays mounted so each reads what it shows once per opening.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { touchesRecord } from '../../app/recordPaths';
import { useAppStore } from '../../app/stores/appStore';
import { useBackendEvent } from '../../ipc/events';
import { useFocusOnOpen } from '../../ui/focusOnOpen';
import { Icon } from '../../ui/Icon';
import { Modal } from '../../ui/Modal';
import { DangerSection } from './DangerSection';
import { GeneralSection } from './GeneralSection';
import { PermissionsSection } from './PermissionsSection';
import { PrivacySection } from './PrivacySection';
import { initialSection, SECTIONS, type SectionId } from './settingsModel';
import { useSettingsStore } from './settingsStore';
import { SyncSection } from './SyncSection';

import './settings.css';

export function SettingsDialog() {
  const open = useAppStore((s) => s.settingsOpen);
  return open ? <OpenSettings /> : null;
}

function OpenSettings() {
  const closeSettings = useAppStore((s) => s.closeSettings);
  const [target] = useState(() => useAppStore.getState().settingsInitialTarget);
  const [selected, setSelected] = useState<SectionId>(() => initialSection(target?.section));
  const [syncLogOpen, setSyncLogOpen] = useState(false);
  const closeButton = useRef<HTMLButtonElement>(null);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  useFocusOnOpen(true, closeButton);

  useEffect(() => {
    useAppStore.getState().clearSettingsInitialTarget();
    void useSettingsStore.getState().open();
    // The sync log asked for with the opening opens once Settings is shown: a dialog shown modally
    // goes over those shown before it, and the log, shown with Settings in one pass (a dialog
    // inside another is shown first), lay under Settings, out of sight and out of reach.
    if (target?.openSyncLog) setSyncLogOpen(true);
  }, [target]);
  useBackendEvent<{ paths?: string[] } | null>('fs:quorvel-changed', (payload) => {
    if (touchesRecord(payload?.paths ?? [], 'config.yaml')) void useSettingsStore.getState().reload();
  });

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = SECTIONS.findIndex((s) => s.id === selected);
    let next = -1;
    if (event.key === 'ArrowDown') next = (index + 1) % SECTIONS.length;
    else if (event.key === 'ArrowUp') next = (index - 1 + SECTIONS.length) % SECTIONS.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = SECTIONS.length - 1;
    if (next < 0) return;
    event.preventDefault();
    setSelected(SECTIONS[next].id);
    tabs.current[next]?.focus();
  };

  const content = (id: SectionId) => {
    switch (id) {
      case 'general':
        return <GeneralSection />;
      case 'sync':
        return <SyncSection syncLogOpen={syncLogOpen} setSyncLogOpen={setSyncLogOpen} />;
      case 'privacy':
        return <PrivacySection />;
      case 'permissions':
        return <PermissionsSection />;
      case 'danger':
        return <DangerSection />;
    }
  };

  return (
    <Modal open label="Settings" size="full" onClose={closeSettings}>
      <div className="settings">
        <header className="settings__header">
          <h2 className="modal__title">Settings</h2>
          <button ref={closeButton} type="button" className="icon-button" aria-label="Close settings" onClick={closeSettings}>
            <Icon name="close" />
          </button>
        </header>
        <div className="settings__body">
          <div className="settings__tabs" role="tablist" aria-orientation="vertical" aria-label="Settings sections" onKeyDown={onTabKey}>
            {SECTIONS.map((s, i) => (
              <button
                key={s.id}
                ref={(el) => {
                  tabs.current[i] = el;
                }}
                type="button"
                role="tab"
                id={`settings-tab-${s.id}`}
                aria-controls={`settings-panel-${s.id}`}
                aria-selected={s.id === selected}
                tabIndex={s.id === selected ? 0 : -1}
                className="settings__tab"
                data-danger={s.id === 'danger' || undefined}
                onClick={() => setSelected(s.id)}
              >
                {s.title}
              </button>
            ))}
          </div>
          {SECTIONS.map((s) => (
            <section
              key={s.id}
              role="tabpanel"
              id={`settings-panel-${s.id}`}
              aria-labelledby={`settings-tab-${s.id}`}
              className="settings__panel"
              data-active={s.id === selected || undefined}
              data-danger={s.id === 'danger' || undefined}
              hidden={s.id !== selected}
            >
              <h3 className="settings__panel-title">{s.title}</h3>
              {content(s.id)}
            </section>
          ))}
        </div>
      </div>
    </Modal>
  );
}
