import { decideView, loadProjectData } from '../../app/projectFlow';
import { useAppStore } from '../../app/stores/appStore';
import { openProject } from '../../ipc/commands';

// Opens a project from the start screen and shows the screen the view decision picks.
export async function openProjectAt(path: string): Promise<void> {
  const info = await openProject(path);
  useAppStore.getState().setProjectPath(info.path || path);
  useAppStore.getState().setRepoInfo(info);
  await decideView(info, info.path || path, loadProjectData);
}
