// How a pad's stored targets are shown: kind tag, name, address, MIDI key.
import type { Target } from "../types";

const NOTES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function midiKeyText(key: string | null | undefined): string {
  if (!key) return "–";
  const m = /^n:(\d+):(\d+)$/.exec(key);
  if (!m) return key;
  const ch = Number(m[1]);
  const note = Number(m[2]);
  return `${NOTES[note % 12]}${Math.floor(note / 12) - 1} · ch${ch}`;
}

export const isLearned = (t: Target) => !!t.msgs?.length;

export function kindTag(t: Target): string {
  if (isLearned(t)) return "MIDI";
  if (t.kind === "tc") return "Tollix";
  if (t.kind === "res") return "RES";
  return (t.kind || "").toUpperCase();
}

export interface CueLite {
  id: string;
  name?: string;
  address?: string | null;
}

// The name shown for a target; `midiOnly` is the text for a MIDI-key target.
export function targetName(t: Target, cues: readonly CueLite[] | undefined, midiOnly: string): string {
  if (t.kind === "tc") {
    const cue = t.cueId ? cues?.find((c) => c.id === t.cueId) : undefined;
    return cue?.name || t.name || "?";
  }
  if (t.kind === "midi") return midiOnly;
  return t.name || t.address || "?";
}

const argText = (args: Target["args"]) => (args ?? []).map((a) => String(a.value)).join(" ");

// The message a press of the target sends, as the press list writes it.
export function messageText(t: Target, cues: readonly CueLite[] | undefined): string {
  if (isLearned(t)) return (t.msgs ?? []).map((m) => `${m.address} ${argText(m.args)}`.trim()).join("  ·  ");
  if (t.kind === "tc") {
    const cue = cues?.find((c) => c.id === t.cueId);
    if (!cue) return "";
    return cue.address || "—";
  }
  if (!t.address) return "";
  const up = argText(t.upArgs);
  return `${t.address} ${argText(t.args)}${up ? ` → ${up}` : ""}`;
}

// Title of a learned target: one line per message with its kind.
export const learnedTitle = (t: Target, kindText: (k: string) => string) =>
  (t.msgs ?? []).map((m) => `${m.address}  (${kindText(m.kind || "event")})`).join("\n");
