// A labelled group of native radio buttons, each with a line that says what the choice does.
export interface RadioOption {
  value: string;
  label: string;
  description: string;
}

export interface RadioGroupProps {
  label: string;
  name: string;
  value: string;
  options: readonly RadioOption[];
  disabled?: boolean;
  describedBy?: string;
  onChange: (value: string) => void;
}

export function RadioGroup({ label, name, value, options, disabled, describedBy, onChange }: RadioGroupProps) {
  return (
    <div role="radiogroup" aria-label={label} aria-describedby={describedBy} aria-disabled={disabled || undefined} className="settings__radios">
      <span className="settings__group-title">{label}</span>
      {options.map((option) => (
        <label key={option.value} className="settings__radio">
          <input
            type="radio"
            name={name}
            value={option.value}
            checked={option.value === value}
            disabled={disabled}
            onChange={() => onChange(option.value)}
          />
          <span>
            <span className="settings__radio-label">{option.label}</span>
            <span className="field__hint">{option.description}</span>
          </span>
        </label>
      ))}
    </div>
  );
}
