// The insights the agent recorded in a chat, grouped by kind, newest first within each kind.
import { useState } from 'react';

import type { ChatInsight } from '../../ipc/types';
import { Button } from '../../ui/Button';
import { Icon } from '../../ui/Icon';
import type { Chat } from './chatStore';
import { INSIGHT_KINDS, KIND_BADGE, KIND_HEADING, type InsightKind } from './chatModel';

function InsightRow({ insight, promoted }: { insight: ChatInsight; promoted: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="insight">
      <button type="button" className="insight__head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name={open ? 'chevron-dn' : 'chevron-r'} size="sm" />
        <span className="insight__badge" data-kind={insight.kind}>
          {KIND_BADGE[insight.kind as InsightKind]}
        </span>
        <span className="insight__title">{insight.title}</span>
      </button>
      {open && (
        <div className="insight__body" data-recording-block>
          <p>{insight.summary}</p>
          {insight.fileRefs.length > 0 && <p className="muted">Files: {insight.fileRefs.join(', ')}</p>}
          {promoted && <p className="insight__promoted">Promoted to a task</p>}
        </div>
      )}
    </li>
  );
}

export function ChatInsightsPanel({ chat, onCreateTask }: { chat: Chat; onCreateTask: () => void }) {
  const n = chat.insights.length;
  const promoted = new Set(chat.promotedInsightIds);
  const tasks = chat.promotedTaskIds.length;
  return (
    <aside className="session-side" aria-label="Chat insights" data-recording-allow>
      <header className="session-side__head">
        INSIGHTS <span aria-label={`${n} insights`}>· {n}</span>
      </header>
      <div className="session-side__scroll">
        {n === 0 ? (
          <p className="session-side__note">No insights yet — the agent will note them as you talk.</p>
        ) : (
          INSIGHT_KINDS.map((kind) => {
            const items = chat.insights.filter((i) => i.kind === kind).reverse();
            if (items.length === 0) return null;
            return (
              <section key={kind} className="insight-group">
                <h4>{KIND_HEADING[kind]}</h4>
                <ul>
                  {items.map((insight) => (
                    <InsightRow key={insight.id} insight={insight} promoted={promoted.has(insight.id)} />
                  ))}
                </ul>
              </section>
            );
          })
        )}
      </div>
      <footer className="session-side__foot">
        {tasks > 0 && <span className="muted">{tasks === 1 ? '1 task promoted' : `${tasks} tasks promoted`}</span>}
        <Button size="sm" variant="secondary" aria-label="Create task from this chat" disabled={n === 0} onClick={onCreateTask}>
          + Create task
        </Button>
      </footer>
    </aside>
  );
}
