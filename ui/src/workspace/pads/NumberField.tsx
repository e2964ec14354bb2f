// A number field that keeps its own text while typed and commits on leaving
// it or on Enter; text that is no number shows the stored value again.
import { useEffect, useState } from "react";
import { commitNumber } from "./pads";

export function NumberField(props: {
  testid: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  onCommit: (v: number) => void;
  title?: string;
}) {
  const { value, min, max, step = 1 } = props;
  const shown = step >= 1 ? String(Math.round(value)) : String(value);
  const [text, setText] = useState<string | null>(null);
  useEffect(() => setText(null), [value]);
  const commit = () => {
    if (text === null) return;
    const v = commitNumber(text, min, max, step);
    setText(null);
    if (v !== null && v !== value) props.onCommit(v);
  };
  return (
    <input
      className="ws-num"
      data-testid={props.testid}
      inputMode="decimal"
      title={props.title}
      value={text ?? shown}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          commit();
          (e.target as HTMLInputElement).blur();
        }
      }}
    />
  );
}
