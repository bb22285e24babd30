// Without a GPU the web view draws every frame in software and repaints, in one piece, the area
// around everything that changed. A pulse that never stops (the running and attention markers)
// then makes every frame repaint most of the window: scrolling a long list ran three to four times
// slower with them. On such a machine those markers stay lit without pulsing.
import { startupData } from '../ipc/startup';

export function markSoftwareRendering(root: HTMLElement = document.documentElement, gpu: unknown = startupData().gpu): void {
  if (gpu === false) root.setAttribute('data-no-gpu', '');
  else root.removeAttribute('data-no-gpu');
}
