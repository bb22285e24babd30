// A text input with a suggestion menu.
import { useEffect, useRef, useState, type AriaAttributes, type KeyboardEvent } from 'react';

export const MAX_SUGGESTIONS = 50;

export function visibleSuggestions(value: string, suggestions: readonly string[]): string[] {
  const query = value.trim().toLowerCase();
  const shown =
    query === ''
      ? [...suggestions]
      : suggestions.filter((s) => s.toLowerCase().includes(query) && s.toLowerCase() !== query);
  return shown.slice(0, MAX_SUGGESTIONS);
}

export interface ComboboxProps extends AriaAttributes {
  id?: string;
  value: string;
  suggestions: readonly string[];
  onChange: (value: string) => void;
  onSelect?: (value: string) => void;
  placeholder?: string;
  label: string;
  maxLength?: number;
  disabled?: boolean;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
  onBlur?: () => void;
}

export function Combobox({
  id,
  value,
  suggestions,
  onChange,
  onSelect,
  placeholder,
  label,
  maxLength,
  disabled,
  onKeyDown,
  onBlur,
  ...aria
}: ComboboxProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const listId = `${id ?? 'combobox'}-listbox`;

  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const shown = open ? visibleSuggestions(value, suggestions) : [];
  return (
    <div className="combobox" ref={root}>
      <input
        {...aria}
        id={id}
        className="field__input"
        role="combobox"
        aria-label={label}
        aria-expanded={shown.length > 0}
        aria-controls={listId}
        autoComplete="off"
        value={value}
        placeholder={placeholder}
        maxLength={maxLength}
        disabled={disabled}
        onFocus={() => setOpen(true)}
        onBlur={onBlur}
        onChange={(event) => {
          onChange(event.target.value);
          setOpen(true);
        }}
        onKeyDown={(event) => {
          // Escape closes the menu only, not the dialog the field sits in (its cancel is the default).
          if (event.key === 'Escape' && open) {
            event.preventDefault();
            event.stopPropagation();
            setOpen(false);
          }
          onKeyDown?.(event);
        }}
      />
      {shown.length > 0 && (
        <ul className="combobox__menu" role="listbox" id={listId}>
          {shown.map((option) => (
            <li
              key={option}
              role="option"
              aria-selected={option === value}
              className="combobox__option"
              onMouseDown={(event) => {
                event.preventDefault();
                (onSelect ?? onChange)(option);
                setOpen(false);
              }}
            >
              {option}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
