// The OSC-by-hand form: typed values, the port, and what a recognition that
// arrives changes in the candidate.
import type { OscArg, Target } from "../types";
import { targetFromAddress, type Recognition } from "./recognize";

export const OSC_TYPES = ["int", "float", "bool", "string"] as const;

export const START_ADDRESS = "/composition/";

export function startCandidate(): Target {
  return { ...targetFromAddress(START_ADDRESS, null, "osc"), name: "" };
}

// A value typed into an argument field, read by its type.
export function typedValue(type: string, text: string): unknown {
  if (type === "string") return text;
  if (type === "bool") return text === "true" || text === "1";
  const n = Number(text.trim().replace(",", "."));
  return Number.isFinite(n) ? n : 0;
}

// A new type starts from a plain value: the empty text for string, else 1.
export const retyped = (type: string): OscArg => ({ type, value: type === "string" ? "" : 1 });

export const portFrom = (text: string) => {
  const n = Number(text.trim());
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : 0;
};

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

// The candidate after a recognition of its address; null when nothing changes.
// Values set by hand stay; only the parameter's type and trigger style follow.
export function takeOver(c: Target, rec: Recognition | null | undefined, byHand: boolean): Target | null {
  const address = c.address ?? "";
  if (!rec || address.trim() === "" || address.trim().toLowerCase() === START_ADDRESS) return null;
  const next = targetFromAddress(address, rec, "osc");
  const ptype = next.ptype;
  const piano = next.piano;
  if (byHand) {
    if (c.ptype === ptype && !!c.piano === piano) return null;
    return { ...c, ptype, piano };
  }
  const name = rec.name || address;
  if (
    c.name === name &&
    same(c.args, next.args) &&
    same(c.upArgs, next.upArgs) &&
    c.ptype === ptype &&
    !!c.piano === piano
  )
    return null;
  return { ...c, name, args: next.args, upArgs: next.upArgs, ptype, piano };
}
