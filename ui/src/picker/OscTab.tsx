// The typed-OSC tab of the picker, with the recognition line of the address.
import { useEffect, useState } from "react";
import { useTexts } from "../texts";
import type { Target } from "../types";
import { OscIdLine } from "../targets/OscIdLine";
import { OSC_TYPES, portFrom, retyped, START_ADDRESS, typedValue } from "../targets/oscForm";
import { useRecognition } from "../targets/recognition";
import type { Recognition } from "../targets/recognize";

function ArgField({
  testid,
  arg,
  onChange,
}: {
  testid: string;
  arg: { type: string; value: unknown };
  onChange: (a: { type: string; value: unknown }) => void;
}) {
  const [text, setText] = useState(String(arg.value ?? ""));
  // A value set from outside (a recognition) shows; typing keeps its own text.
  useEffect(() => {
    if (JSON.stringify(typedValue(arg.type, text)) !== JSON.stringify(arg.value)) setText(String(arg.value ?? ""));
  }, [arg.type, arg.value]); // not on typing: the text is its own
  return (
    <>
      <select
        data-testid={testid + "-type"}
        className="ws-select"
        value={arg.type}
        onChange={(e) => {
          const a = retyped(e.target.value);
          setText(String(a.value));
          onChange(a);
        }}
      >
        {OSC_TYPES.map((k) => (
          <option key={k} value={k}>
            {k}
          </option>
        ))}
      </select>
      <input
        data-testid={testid}
        className="ws-input mono"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onChange({ type: arg.type, value: typedValue(arg.type, e.target.value) });
        }}
      />
    </>
  );
}

export function OscTab({
  c,
  onChange,
  onRecognized,
}: {
  c: Target;
  onChange: (c: Target, byHand: boolean) => void;
  onRecognized: (r: Recognition) => void;
}) {
  const t = useTexts();
  const address = c.address ?? "";
  const asked = address.trim().toLowerCase() !== START_ADDRESS ? address : "";
  const rec = useRecognition(asked);
  useEffect(() => {
    if (rec) onRecognized(rec);
  }, [rec]); // once per recognition, whatever the handler
  const arg = c.args?.[0] ?? { type: "int", value: 1 };
  const up = c.upArgs?.[0];
  return (
    <div className="pk-form">
      <label>
        <span className="ws-label">{t("tgt.address")}</span>
        <input
          data-testid="osc-addr"
          className="ws-input mono"
          value={address}
          onChange={(e) => onChange({ ...c, address: e.target.value, name: "" }, false)}
        />
      </label>
      {asked && <OscIdLine rec={rec} testid="osc-id" />}
      <label>
        <span className="ws-label">{t("tgt.args")}</span>
        <ArgField testid="osc-arg" arg={arg} onChange={(a) => onChange({ ...c, args: [a] }, true)} />
      </label>
      <label>
        <span className="ws-label">{t("tgt.upArgs")}</span>
        <input
          type="checkbox"
          data-testid="osc-up-on"
          checked={!!up}
          onChange={(e) => onChange({ ...c, upArgs: e.target.checked ? [{ type: "int", value: 0 }] : [] }, true)}
        />
        {up && <ArgField testid="osc-up" arg={up} onChange={(a) => onChange({ ...c, upArgs: [a] }, true)} />}
      </label>
      <label>
        <span className="ws-label">{t("tgt.host")}</span>
        <input
          data-testid="osc-host"
          className="ws-input mono"
          placeholder="127.0.0.1"
          value={c.host ?? ""}
          onChange={(e) => onChange({ ...c, host: e.target.value }, false)}
        />
        <span className="ws-label">{t("tgt.port")}</span>
        <input
          data-testid="osc-port"
          className="ws-input mono"
          placeholder="7000"
          value={c.port ? String(c.port) : ""}
          onChange={(e) => onChange({ ...c, port: portFrom(e.target.value) }, false)}
        />
      </label>
    </div>
  );
}
