// A 0..1 slider of the pad editor, with its value in percent beside it.
export function Slider(props: { testid: string; value: number; onChange: (v: number) => void }) {
  return (
    <>
      <input
        type="range"
        data-testid={props.testid}
        min={0}
        max={1}
        step={0.01}
        value={props.value}
        onKeyDown={(e) => e.stopPropagation()}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <span className="ws-val mono">{Math.round(props.value * 100)}</span>
    </>
  );
}
