// The builder's unsaved text in a field over a stored value that can change underneath (an agent
// finishing, a pull, a reload). Until the builder edits, the field shows the stored value and follows
// it; once edited it keeps the builder's text, whatever arrives, until the edit is settled (saved,
// refused or given up), then follows the stored value again. A draft belongs to one record: under
// another key the field starts over from the stored value.
import { useState } from 'react';

export interface FieldDraft<T> {
  value: T;
  edit: (value: T) => void;
  // Hands the field back to the stored value, unless the builder has edited on since `settled`
  // was the draft (a save answering late must not take newer typing with it).
  settle: (settled: T) => void;
}

export function useFieldDraft<T>(stored: T, key: string): FieldDraft<T> {
  const [draft, setDraft] = useState<{ key: string; value: T } | null>(null);
  const live = draft !== null && draft.key === key ? draft : null;
  return {
    value: live ? live.value : stored,
    edit: (value) => setDraft({ key, value }),
    settle: (settled) => setDraft((d) => (d !== null && d.key === key && d.value !== settled ? d : null)),
  };
}
