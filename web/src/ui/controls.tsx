// Segmented control, badge and labelled text input.
import type { InputHTMLAttributes, ReactNode } from 'react';

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
}

export interface SegmentedControlProps<T extends string> {
  options: readonly SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
  role?: 'radiogroup' | 'tablist';
  label: string;
  disabled?: boolean;
}

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
  role = 'radiogroup',
  label,
  disabled,
}: SegmentedControlProps<T>) {
  return (
    <div className="segmented" role={role} aria-label={label}>
      {options.map((option) => {
        const selected = option.value === value;
        const state = role === 'tablist' ? { role: 'tab', 'aria-selected': selected } : { role: 'radio', 'aria-checked': selected };
        return (
          <button
            key={option.value}
            type="button"
            className="segmented__option"
            data-selected={selected || undefined}
            disabled={disabled}
            {...state}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}

export type BadgeVariant =
  | 'default'
  | 'active'
  | 'success'
  | 'warning'
  | 'error'
  | 'awaiting-review'
  | 'changes-requested'
  | `stage-${string}`;

export function Badge({ variant = 'default', children }: { variant?: BadgeVariant; children: ReactNode }) {
  return (
    <span className="badge" data-variant={variant}>
      {children}
    </span>
  );
}

export function fieldIdFromLabel(label: string): string {
  return label.toLowerCase().replace(/\s+/g, '-');
}

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  error?: string | null;
}

export function Input({ label, error, id, className, ...rest }: InputProps) {
  const fieldId = id ?? (label ? fieldIdFromLabel(label) : undefined);
  const errorId = fieldId ? `${fieldId}-error` : undefined;
  return (
    <div className={`field${className ? ` ${className}` : ''}`}>
      {label && (
        <label className="field__label" htmlFor={fieldId}>
          {label}
        </label>
      )}
      <input
        {...rest}
        id={fieldId}
        className="field__input"
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : rest['aria-describedby']}
      />
      {error && (
        <p id={errorId} className="field__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export interface TickBoxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'checked' | 'onChange' | 'onClick'> {
  checked: boolean;
  onTick: (next: boolean) => void;
}

const ignoreChange = () => undefined;

// A checkbox whose state is its owner's alone, changed on the click rather than on the change
// event: when the page is drawn again between the browser ticking the box and the page handling
// the click (an agent's report arriving), the redraw puts the old state back, no change is seen,
// and a change handler would lose the builder's tick.
export function TickBox({ checked, onTick, ...rest }: TickBoxProps) {
  return <input {...rest} type="checkbox" checked={checked} onClick={() => onTick(!checked)} onChange={ignoreChange} />;
}
