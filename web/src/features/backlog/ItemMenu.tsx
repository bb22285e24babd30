// The per-item context menu with the two dialogs it may open (start scoping, delete), for the
// backlog view and the sidebar section.
import { useCallback, useState, type ReactNode } from 'react';

import { ContextMenu, useRecordMenu } from '../../ui/ContextMenu';
import { CreateTaskModal } from '../tasks/create/CreateTaskModal';
import type { ViewItem } from './backlogModel';
import { useBacklogStore } from './backlogStore';
import { DeleteBacklogItemModal } from './DeleteBacklogItemModal';
import { itemMenu } from './itemActions';

export function useItemMenu(): { openMenu: (item: ViewItem, x: number, y: number) => void; menuElements: ReactNode } {
  const items = useBacklogStore((s) => s.items);
  const { menu, setMenu } = useRecordMenu((id) => items[id] as ViewItem | undefined);
  const [scopingItem, setScopingItem] = useState<ViewItem | null>(null);
  const [deletingItem, setDeletingItem] = useState<ViewItem | null>(null);
  const openMenu = useCallback((item: ViewItem, x: number, y: number) => setMenu({ id: item.id, x, y }), [setMenu]);
  const menuElements = (
    <>
      {menu && (
        <ContextMenu
          items={itemMenu(menu.record, { startScoping: setScopingItem, askDelete: setDeletingItem })}
          position={{ x: menu.x, y: menu.y }}
          onClose={() => setMenu(null)}
        />
      )}
      {scopingItem && <CreateTaskModal open onClose={() => setScopingItem(null)} backlogItem={scopingItem} />}
      <DeleteBacklogItemModal open={deletingItem !== null} item={deletingItem} onClose={() => setDeletingItem(null)} />
    </>
  );
  return { openMenu, menuElements };
}
