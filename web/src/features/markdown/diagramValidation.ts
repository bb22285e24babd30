// An agent's diagram check: the backend asks the page to draw a diagram the agent wrote (the agent
// waits for the answer), the page draws it off screen with the same renderer the panels use and
// answers whether it drew, with the renderer's own error text when it did not.
import { useEffect } from 'react';

import { reportMermaidValidation } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import { listenBackendEvents } from '../../ipc/events';

export interface DiagramCheck {
  id: string;
  source: string;
}

export interface DiagramVerdict {
  ok: boolean;
  error: string | null;
}

export async function checkDiagram(source: string): Promise<DiagramVerdict> {
  try {
    // The renderer and its sanitiser load on the first check, not with the page.
    const { renderDiagram } = await import('./diagram');
    await renderDiagram('mermaid-validate', source);
    return { ok: true, error: null };
  } catch (failure) {
    const message = failure === null || failure === undefined ? '' : errorText(failure);
    return { ok: false, error: message.trim() || 'Mermaid render failed' };
  }
}

export async function answerDiagramCheck(request: DiagramCheck): Promise<void> {
  const verdict = await checkDiagram(typeof request.source === 'string' ? request.source : '');
  try {
    await reportMermaidValidation(request.id, verdict.ok, verdict.error);
  } catch (failure) {
    // The agent's wait runs out on its own.
    console.error('[mermaid-validate] failed to report result', failure);
  }
}

// Answers every diagram check for the page's whole life.
export function useDiagramValidation(): void {
  useEffect(
    () =>
      listenBackendEvents({
        'mcp:validate-mermaid': (request: DiagramCheck | null) => {
          if (request && typeof request.id === 'string') void answerDiagramCheck(request);
        },
      }),
    [],
  );
}
