// Labels as removable chips and a box to add one: Enter or a suggestion adds the trimmed text
// (a blank one adds nothing, one already there only clears the box); Backspace in the empty box
// removes the last label.
import { useState } from 'react';

import { Combobox } from '../../ui/Combobox';
import { Icon } from '../../ui/Icon';

export const MAX_LABEL_CHARS = 32;

export function LabelEditor({
  labels,
  suggestions,
  onAdd,
  onRemove,
}: {
  labels: string[];
  suggestions: string[];
  // Whether the label was taken; the box keeps its text when it was not.
  onAdd: (label: string) => boolean | Promise<boolean>;
  onRemove: (label: string) => void;
}) {
  const [input, setInput] = useState('');
  const add = async (text: string) => {
    const label = text.trim();
    if (label === '') return;
    if (labels.includes(label) || (await onAdd(label))) setInput('');
  };
  return (
    <div className="backlog-chips">
      {labels.map((label) => (
        <span key={label} className="backlog-chip">
          {label}
          <button type="button" aria-label={`Remove label ${label}`} onClick={() => onRemove(label)}>
            <Icon name="close" size="sm" />
          </button>
        </span>
      ))}
      <Combobox
        label="Add label"
        value={input}
        maxLength={MAX_LABEL_CHARS}
        placeholder={labels.length === 0 ? 'add label…' : '+ add'}
        suggestions={suggestions.filter((l) => !labels.includes(l))}
        onChange={setInput}
        onSelect={(label) => void add(label)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            void add(input);
          } else if (event.key === 'Backspace' && input === '' && labels.length > 0) {
            onRemove(labels[labels.length - 1]);
          }
        }}
      />
    </div>
  );
}
