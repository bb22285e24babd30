// The diff viewer's code, loaded on first use or asked for early (as a task opens on its
// implementation, beside its change), so its panel can draw it at once.
import { loadable } from '../../ui/loadable';

export const diffView = loadable(
  () => import('./DiffView').then((m) => m.DiffView),
  <div className="muted">Loading changes...</div>,
);
