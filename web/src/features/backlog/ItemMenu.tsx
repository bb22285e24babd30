// The per-item context menu with the two dialogs it may open (start scoping, delete), for the
// backlog view and the sidebar section.
import { useCallback, useEffect, useState, type ReactNode } from 'react';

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
  // The delete dialog shows the item as it is now, and goes when the item does (deleted in another
  // window or by a pull), so it neither names a stale item nor comes back with a later one of its id.
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const deletingItem = deletingId === null ? null : ((items[deletingId] as ViewItem | undefined) ?? null);
  useEffect(() => {
    if (deletingId !== null && !deletingItem) setDeletingId(null);
  }, [deletingId, deletingItem]);
  const openMenu = useCallback((item: ViewItem, x: number, y: number) => setMenu({ id: item.id, x, y }), [setMenu]);
  const menuElements = (
    <>
      {menu && (
        <ContextMenu
          items={itemMenu(menu.record, { startScoping: setScopingItem, askDelete: (item) => setDeletingId(item.id) })}
          position={{ x: menu.x, y: menu.y }}
          onClose={() => setMenu(null)}
        />
      )}
      {scopingItem && <CreateTaskModal open onClose={() => setScopingItem(null)} backlogItem={scopingItem} />}
      <DeleteBacklogItemModal open={deletingItem !== null} item={deletingItem} onClose={() => setDeletingId(null)} />
    </>
  );
  return { openMenu, menuElements };
}
