// A collapsible card of one section of agent-written Markdown, with its review state and, unless
// read-only, the builder's approve and request-changes controls.
import { useMemo, useState } from 'react';

import { Button } from '../../ui/Button';
import { Badge, type BadgeVariant } from '../../ui/controls';
import { firstParagraph, renderMarkdown } from '../markdown/render';
import type { Section } from '../tasks/readers/sections';
import { onActivateKey } from '../../ui/keys';

const APPROVAL_BADGES: Record<string, { text: string; variant: BadgeVariant }> = {
  pending: { text: 'Pending', variant: 'default' },
  approved: { text: 'Approved', variant: 'success' },
  commented: { text: 'Commented', variant: 'active' },
  'changes-requested': { text: 'Changes requested', variant: 'warning' },
};

function Html({ markdown }: { markdown: string }) {
  const html = useMemo(() => renderMarkdown(markdown), [markdown]);
  return <div className="prose" data-recording-block="" dangerouslySetInnerHTML={{ __html: html }} />;
}

export function SectionCard({
  section,
  approval = 'pending',
  readOnly = false,
  onApprove,
  onRequestChanges,
}: {
  section: Section;
  approval?: string;
  readOnly?: boolean;
  onApprove?: () => void;
  onRequestChanges?: () => void;
}) {
  const [expanded, setExpanded] = useState(true);
  const toggle = () => setExpanded(!expanded);
  const badge = APPROVAL_BADGES[approval] ?? APPROVAL_BADGES.pending;
  return (
    <div className="section-card" data-expanded={expanded} data-section-heading={section.heading}>
      <div
        className="section-card__header"
        role="button"
        tabIndex={0}
        aria-expanded={expanded}
        onClick={toggle}
        onKeyDown={onActivateKey(() => toggle())}
      >
        <strong>{section.heading}</strong>
        {!readOnly && <Badge variant={badge.variant}>{badge.text}</Badge>}
        <span aria-hidden="true">{expanded ? '▲' : '▼'}</span>
      </div>
      {!expanded && <div className="muted section-card__summary">{firstParagraph(section.content)}</div>}
      {expanded && (
        <>
          <Html markdown={section.content} />
          {section.subsections.map((sub) => (
            <div key={sub.heading}>
              <h4>{sub.heading}</h4>
              <Html markdown={sub.content} />
            </div>
          ))}
          {!readOnly && (
            <div className="section-card__controls">
              {approval !== 'approved' ? (
                <Button size="sm" variant="accent" onClick={onApprove}>
                  Approve
                </Button>
              ) : (
                <Badge variant="success">Approved</Badge>
              )}
              <Button size="sm" variant="ghost" onClick={onRequestChanges}>
                Request changes
              </Button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
