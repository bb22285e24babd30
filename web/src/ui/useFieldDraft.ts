// The builder's unsaved text in a field over a stored value that can change underneath (an agent
// finishing, a pull, a reload). Until the builder edits, the field shows the stored value and follows
// it; once edited it keeps the builder's text while other fields of the record change, until the edit
// is settled (saved, refused or given up), then follows the stored value again. When this very field
// changes underneath (a colleague's or an agent's new text), the field shows that newer text: keeping
// the builder's draft would let leaving the field write over it unseen. The field's own saves do not
// count as such a change. A draft belongs to one record: under another key the field starts over from
// the stored value.
import { useState } from 'react';

export interface FieldDraft<T> {
  value: T;
  // Whether the field shows the builder's own text rather than the stored value.
  edited: boolean;
  edit: (value: T) => void;
  // Tells the draft that a save of `value` (in the stored form) is on its way, so the stored value
  // turning into it is the builder's own save landing, not a change from elsewhere.
  sending: (value: T) => void;
  // Hands the field back to the stored value, unless the builder has edited on since `settled`
  // was the draft (a save answering late must not take newer typing with it).
  settle: (settled: T) => void;
}

interface Draft<T> {
  key: string;
  value: T;
  // The stored values this draft is over: the one it started from and the ones it saved.
  over: T[];
}

export function useFieldDraft<T>(stored: T, key: string): FieldDraft<T> {
  const [draft, setDraft] = useState<Draft<T> | null>(null);
  const holds = (d: Draft<T> | null): d is Draft<T> => d !== null && d.key === key && d.over.some((v) => Object.is(v, stored));
  const live = holds(draft) ? draft : null;
  // A draft overtaken by a change from elsewhere is dropped for good, so that the stored value
  // coming back to what it was does not bring the old typing back.
  if (draft !== null && live === null) setDraft(null);
  return {
    value: live ? live.value : stored,
    edited: live !== null,
    edit: (value) => setDraft((d) => (holds(d) ? { ...d, value } : { key, value, over: [stored] })),
    sending: (value) => setDraft((d) => (holds(d) ? { ...d, over: [...d.over, value] } : d)),
    settle: (settled) => setDraft((d) => (d !== null && d.key === key && d.value !== settled ? d : null)),
  };
}
