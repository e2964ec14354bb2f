// The settings window's fields: number, text and check box.
import { useEffect, useState } from "react";
import { readNumber } from "../shell/fields";

// Keeps its own text while typing; takes the stored value whenever it changes.
// `onValue` answers the value it sent (after clamping), which the field then shows.
export function NumberField({ id, value, whole, onValue }: { id: string; value: number; whole?: boolean; onValue: (n: number) => number }) {
  const [text, setText] = useState(String(value ?? ""));
  useEffect(() => setText(String(value ?? "")), [value]);
  const commit = () => {
    const n = readNumber(text, whole);
    setText(String(n === null ? value ?? "" : onValue(n)));
  };
  return (
    <input data-testid={id} className="field mono" value={text} inputMode="decimal" onChange={(e) => setText(e.target.value)}
      onBlur={commit} onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()} />
  );
}

export function TextField({ id, value, onValue }: { id: string; value: string; onValue: (s: string) => void }) {
  const [text, setText] = useState(value ?? "");
  useEffect(() => setText(value ?? ""), [value]);
  return (
    <input data-testid={id} className="field" value={text} onChange={(e) => setText(e.target.value)}
      onBlur={() => onValue(text.trim())} onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()} />
  );
}

export function Check({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="check">
      <input type="checkbox" data-testid={id} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

