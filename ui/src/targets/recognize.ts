// Recognition of OSC addresses: what a press of an address does in Resolume,
// as the engine answers it or, without the engine, by the page's own rules.
import type { OscArg, PressKind, RecParam, Recognition, Target } from "../types";

export type { PressKind, RecParam, Recognition };

const int = (value: number): OscArg => ({ type: "int", value });
const float = (value: number): OscArg => ({ type: "float", value });

const COMPOSITION = "/composition/";

// Trimmed; Resolume's own addresses are case-blind, so they are kept lower-case.
export function normalizeOscAddress(text: string | null | undefined): string {
  const s = (text ?? "").trim();
  return s.toLowerCase().startsWith(COMPOSITION) ? s.toLowerCase() : s;
}

const FADERS = new Set(["opacity", "master", "volume", "speed", "position", "scale", "rotationz", "phase", "tempo"]);
const BAD_CHARS = /[\s*?[\]{}#,]/;

export function recognizeAddressLocally(text: string | null | undefined): Recognition {
  const trimmed = (text ?? "").trim();
  const lower = trimmed.toLowerCase();
  const r: Recognition = {
    ok: false,
    kind: "trigger",
    args: [int(1)],
    upArgs: [],
    name: trimmed,
    warn: "",
    have: [],
    param: { address: lower, ptype: "unknown", options: [] },
  };
  if (lower === "" || lower === COMPOSITION || lower === "/") return { ...r, warn: "empty" };
  if (!lower.startsWith("/")) return { ...r, warn: "slash" };
  if (BAD_CHARS.test(lower)) return { ...r, warn: "chars" };
  const parts = lower.split("/").filter((p) => p !== "");
  const at = (i: number) => parts[parts.length - 1 - i] ?? "";
  const name = parts.slice(-3).join(" · ");
  const ok = (kind: PressKind, args: OscArg[], upArgs: OscArg[], ptype: string, warn = ""): Recognition => ({
    ...r,
    ok: true,
    kind,
    name,
    args,
    upArgs,
    warn,
    param: { ...r.param, ptype },
  });
  const num = (s: string) => /^\d+$/.test(s);
  if (
    (at(0) === "connect" && num(at(1)) && at(2) === "clips") ||
    (at(0) === "connect" && at(1) === "selectedclip") ||
    (at(0) === "connect" && num(at(1)) && at(2) === "columns")
  )
    return ok("trigger", [int(1)], [int(0)], "event");
  // An effect is on while its bypass is 0, so a held press sends 0 first.
  if (at(0) === "bypassed" && parts.length >= 3 && at(2) === "effects") return ok("piano", [int(0)], [int(1)], "bool");
  if (at(0) === "bypassed" || at(0) === "solo") return ok("piano", [int(1)], [int(0)], "bool");
  if (FADERS.has(at(0))) return ok("float", [float(1)], [float(0)], "range");
  return ok("trigger", [int(1)], [int(0)], "event", lower.startsWith(COMPOSITION) ? "" : "notComp");
}

// A target candidate for an address, dressed by its recognition. Targets from
// the press panel are typed by hand, so the kind defaults to "osc".
export function targetFromAddress(
  address: string,
  rec: Partial<Recognition> | null | undefined,
  kind: "osc" | "res" = "osc",
): Target {
  return {
    id: "",
    kind,
    name: rec?.name || address,
    address: normalizeOscAddress(address),
    args: structuredClone(rec?.args ?? [int(1)]),
    upArgs: structuredClone(rec?.upArgs ?? []),
    host: "",
    port: 0,
    key: "",
    msgs: [],
    learned: "",
    ptype: rec?.param?.ptype ?? "",
    piano: !!rec?.param?.piano,
  };
}

// The recognition line's look: ok style when ok and the warning is only a note.
export const recognitionFine = (r: Recognition) => r.ok && (r.warn === "" || r.warn === "fxOn");

// {have} of a warning: the first 12 names offered, or a dash.
export const haveText = (r: Pick<Recognition, "have">) => (r.have?.length ? r.have.slice(0, 12).join(", ") : "–");

// The options of a choice parameter as the recognition line shows them.
export function optionsText(options: readonly string[] | undefined): string {
  const o = options ?? [];
  return o.slice(0, 8).join(" / ") + (o.length > 8 ? " …" : "");
}

export const argValues = (args: readonly OscArg[] | undefined) => (args ?? []).map((a) => String(a.value)).join(" ");

// Argument values and, when it has any, " → " and the release values.
export function pressText(args: readonly OscArg[] | undefined, upArgs: readonly OscArg[] | undefined): string {
  const up = argValues(upArgs);
  return argValues(args) + (up ? " → " + up : "");
}
