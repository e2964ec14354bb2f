// Whether a MIDI-key target does anything in Resolume, and where a target's
// OSC goes compared with Tollix's outputs.
import type { MidiReach, Pad, Target } from "../types";
import { midiKeyText } from "./targets";

export type { MidiReach };

export type ReachFate = "off" | "deaf" | "unmapped" | "ok";

export function reachFate(t: Target, reach: MidiReach | null | undefined): ReachFate | null {
  if (t.kind !== "midi" || !reach) return null;
  if (reach.midiOut === false) return "off";
  if (reach.heard === false) return "deaf";
  if (reach.heard === true) return reach.mapped?.[t.key ?? ""]?.length ? "ok" : "unmapped";
  return null;
}

export function padUnreachable(pad: Pick<Pad, "targets">, reach: MidiReach | null | undefined): boolean {
  const ts = pad.targets ?? [];
  return (
    ts.length > 0 &&
    ts.every((t) => {
      const f = reachFate(t, reach);
      return f !== null && f !== "ok";
    })
  );
}

// The placeholders of the reach note.
export function reachValues(t: Target, reach: MidiReach) {
  return {
    port: reach.port || "Tavrik",
    key: midiKeyText(t.key),
    inputs: reach.inputs?.length ? reach.inputs.join(", ") : "–",
    what: (reach.mapped?.[t.key ?? ""] ?? []).join(" · "),
  };
}

// ---- Tollix's outputs ----

export interface OscOut {
  host?: string;
  port?: number;
}

export interface TcOutContext {
  linked: boolean;
  outs: readonly OscOut[];
  resolume: { host?: string; oscPort?: number; oscFromTc?: boolean } | undefined;
}

export function sameHost(h: string | null | undefined): string {
  const s = (h ?? "").trim().toLowerCase();
  return s === "localhost" || s === "::1" ? "127.0.0.1" : s;
}

// Where a target's messages go when Tollix replays its recorded cue; null when
// Tollix has an output there (or the target uses the default destination).
export function tcOutMissing(t: Target, ctx: TcOutContext): { host: string; port: number } | null {
  if (t.kind !== "res" && t.kind !== "osc") return null;
  const ownHost = sameHost(t.host);
  const ownPort = t.port || 0;
  if (!ctx.linked || (!ownHost && !ownPort)) return null;
  const res = ctx.resolume ?? {};
  let def: { host: string; port: number };
  if (res.oscFromTc !== false && ctx.outs.length) {
    const o = ctx.outs.find((x) => sameHost(x.host) === sameHost(res.host)) ?? ctx.outs[0];
    def = { host: sameHost(o.host), port: o.port || 0 };
  } else def = { host: sameHost(res.host), port: res.oscPort || 7000 };
  const host = ownHost || def.host || "127.0.0.1";
  const port = ownPort || def.port;
  return ctx.outs.some((o) => sameHost(o.host) === host && (o.port || 0) === port) ? null : { host, port };
}
