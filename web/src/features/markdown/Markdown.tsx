import { useMemo } from 'react';

import { renderMarkdown } from './render';

// Rendered agent text; recordings never capture it.
export function Markdown({ text, compact = false, className }: { text: string | null | undefined; compact?: boolean; className?: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return (
    <div
      className={`prose${compact ? ' proseCompact' : ''}${className ? ` ${className}` : ''}`}
      data-recording-block=""
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
