// The backend's two answers for a change given as diff text: its file list (as the page's reader
// sees the text) and the text itself.
import { parseDiff } from '../features/diff/diffModel';

export function diffAnswers(diffText: string, baseBranch = 'main', truncated = false) {
  const files = parseDiff(diffText).map(({ path, oldPath, changeKind, additions, deletions }) => ({ path, oldPath, changeKind, additions, deletions }));
  return {
    get_task_diff_files: { value: { baseBranch, files } },
    get_task_diff: { value: { diffText, truncated, baseBranch } },
  };
}
