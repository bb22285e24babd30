// A filter of several values: a trigger that says what is chosen and a menu of check-marked options.
import { useEffect, useRef, useState } from 'react';

import { Icon } from '../../ui/Icon';
import { usePopoverDismiss } from '../../ui/usePopoverDismiss';

export interface FilterOption {
  value: string;
  label: string;
}

const SEARCH_FROM = 5;

export function triggerText(values: string[], options: FilterOption[]): string {
  if (values.length === 0) return 'All';
  if (values.length === 1) return options.find((o) => o.value === values[0])?.label ?? values[0];
  return `${values.length} selected`;
}

export function MultiSelectFilter({
  values,
  options,
  onChange,
  label,
}: {
  values: string[];
  options: FilterOption[];
  onChange: (values: string[]) => void;
  label: string;
}) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const close = () => {
    setOpen(false);
    setSearch('');
  };
  usePopoverDismiss(open, menu, trigger, close);
  useEffect(() => {
    if (open) searchInput.current?.focus();
  }, [open]);

  const query = search.toLowerCase();
  const shown = options.filter((o) => o.label.toLowerCase().includes(query));
  const toggle = (value: string) => onChange(values.includes(value) ? values.filter((v) => v !== value) : [...values, value]);

  return (
    <div className="multi-filter">
      <button
        ref={trigger}
        type="button"
        className="multi-filter__trigger"
        data-active={values.length > 0 || undefined}
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        {triggerText(values, options)} <Icon name="chevron-dn" size="sm" />
      </button>
      {open && (
        <div
          ref={menu}
          className="multi-filter__menu"
          onKeyDown={(event) => {
            if (event.key !== 'Escape') return;
            event.stopPropagation();
            close();
            trigger.current?.focus();
          }}
        >
          {options.length > SEARCH_FROM && (
            <input
              ref={searchInput}
              className="field__input"
              placeholder="Filter…"
              aria-label={`Filter ${label}`}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          )}
          <div role="listbox" aria-multiselectable="true" aria-label={label}>
            <button type="button" role="option" aria-selected={values.length === 0} className="multi-filter__option" onClick={() => onChange([])}>
              <span className="multi-filter__check">{values.length === 0 && <Icon name="check" size="sm" />}</span>
              All
            </button>
            {shown.length === 0 && <div className="muted multi-filter__none">No matches</div>}
            {shown.map((option) => {
              const chosen = values.includes(option.value);
              return (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  aria-selected={chosen}
                  className="multi-filter__option"
                  onClick={() => toggle(option.value)}
                >
                  <span className="multi-filter__check">{chosen && <Icon name="check" size="sm" />}</span>
                  {option.label}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
