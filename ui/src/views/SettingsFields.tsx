// The settings window's fields: number, text and check box.
import { useEffect, useRef, useState } from "react";
import { readNumber } from "../shell/fields";

// Keeps its own text while typing; takes the stored value whenever it changes.
// `onValue` answers the value it sent (after clamping), which the field then shows.
export function NumberField({
  id,
  value,
  whole,
  onValue,
}: {
  id: string;
  value: number;
  whole?: boolean;
  onValue: (n: number) => number;
}) {
  const [text, setText] = useState(String(value ?? ""));
  // The value last sent or shown: a snapshot can lag behind what was just sent.
  const shown = useRef(value);
  // Typed and not yet committed: a snapshot that arrives meanwhile must not replace what the user typed.
  const typed = useRef(false);
  useEffect(() => {
    shown.current = value;
    if (!typed.current) setText(String(value ?? ""));
  }, [value]);
  const commit = () => {
    const n = typed.current ? readNumber(text, whole) : null;
    typed.current = false;
    if (n !== null) shown.current = onValue(n);
    setText(String(shown.current ?? ""));
  };
  return (
    <input
      data-testid={id}
      className="field mono"
      value={text}
      inputMode="decimal"
      onChange={(e) => {
        typed.current = true;
        setText(e.target.value);
      }}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
    />
  );
}

// Like NumberField: `onValue` answers the text it sent, which the field shows
// even when the stored value stays as it was.
export function TextField({ id, value, onValue }: { id: string; value: string; onValue: (s: string) => string }) {
  const [text, setText] = useState(value ?? "");
  const shown = useRef(value);
  const typed = useRef(false);
  useEffect(() => {
    shown.current = value;
    if (!typed.current) setText(value ?? "");
  }, [value]);
  const commit = () => {
    if (!typed.current) return;
    typed.current = false;
    shown.current = onValue(text.trim());
    setText(shown.current ?? "");
  };
  return (
    <input
      data-testid={id}
      className="field"
      value={text}
      onChange={(e) => {
        typed.current = true;
        setText(e.target.value);
      }}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
    />
  );
}

export function Check({
  id,
  label,
  checked,
  onChange,
}: {
  id: string;
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <label className="check">
      <input type="checkbox" data-testid={id} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}
