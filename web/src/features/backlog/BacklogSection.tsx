// The sidebar's "Backlog" section: the ten newest open ideas, the way into the backlog view and
// the same per-item menu as the view.
import { useMemo, useState } from 'react';

import { readFlag, writeFlag } from '../../app/stores/storage';
import { Icon } from '../../ui/Icon';
import { byCreatedDesc, isGrooming, itemName, type ViewItem } from './backlogModel';
import { useBacklogStore } from './backlogStore';
import './backlog.css';
import { openBacklogView } from './itemActions';
import { useItemMenu } from './ItemMenu';

export const SECTION_OPEN_KEY = 'quorvel:backlogSectionOpen';
export const SECTION_ROWS = 10;

export function openItems(items: Record<string, ViewItem>): ViewItem[] {
  return Object.values(items)
    .filter((i) => !i.promotedTaskId)
    .sort(byCreatedDesc);
}

export function BacklogSection({ collapsed, onCapture }: { collapsed: boolean; onCapture: () => void }) {
  const items = useBacklogStore((s) => s.items) as Record<string, ViewItem>;
  const [open, setOpenState] = useState(() => readFlag(SECTION_OPEN_KEY, true));
  const { openMenu, menuElements } = useItemMenu();
  const open_ = useMemo(() => openItems(items), [items]);
  const setOpen = (next: boolean) => {
    setOpenState(next);
    writeFlag(SECTION_OPEN_KEY, next);
  };
  const showView = () => {
    useBacklogStore.getState().setSelectedItem(null);
    openBacklogView();
  };

  return (
    <section className="nav-section" data-testid="backlog-section" aria-label="Backlog">
      {!collapsed && (
        <>
          <div className="nav-section__header">
            <button type="button" className="nav-section__chevron" aria-expanded={open} aria-label={`${open ? 'Collapse' : 'Expand'} Backlog`} onClick={() => setOpen(!open)}>
              <Icon name="chevron-r" size="sm" />
            </button>
            <button type="button" className="nav-section__label" onClick={showView}>
              Backlog
            </button>
            <button type="button" className="icon-button" aria-label="Capture an idea" onClick={onCapture}>
              <Icon name="add" size="sm" />
            </button>
            <span className="nav-section__count">{open_.length}</span>
          </div>
          {open &&
            (open_.length === 0 ? (
              <div className="muted backlog-section__empty">No ideas yet</div>
            ) : (
              <ul className="sidebar__list">
                {open_.slice(0, SECTION_ROWS).map((item) => {
                  const name = itemName(item);
                  const failedWith = item.groomingStatus === 'failed' && item.groomingError ? item.groomingError : null;
                  return (
                    <li key={item.id}>
                      <button
                        type="button"
                        className="task-row backlog-section__row"
                        data-grooming={isGrooming(item) || undefined}
                        aria-label={`Open backlog item: ${name}`}
                        title={failedWith !== null ? `Grooming failed: ${failedWith}` : item.title}
                        onClick={() => {
                          useBacklogStore.getState().setSelectedItem(item.id);
                          openBacklogView();
                        }}
                        onContextMenu={(event) => {
                          event.preventDefault();
                          openMenu(item, event.clientX, event.clientY);
                        }}
                      >
                        <span className="task-row__title" data-recording-block="">
                          {name}
                        </span>
                        {item.duplicateOf && (
                          <span className="backlog-dup" title={`Possible duplicate of ${items[item.duplicateOf]?.title || item.duplicateOf}`}>
                            Dup
                          </span>
                        )}
                      </button>
                    </li>
                  );
                })}
                {open_.length > SECTION_ROWS && (
                  <li>
                    <button type="button" className="task-row backlog-section__more" onClick={showView}>
                      View all in backlog →
                    </button>
                  </li>
                )}
              </ul>
            ))}
        </>
      )}
      {menuElements}
    </section>
  );
}
