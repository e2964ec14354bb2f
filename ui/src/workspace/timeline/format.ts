// Texts the song header and the timeline build from numbers, the same in
// both languages.
import { readNumber } from "../../shell/fields";
import type { TempoSeg } from "../../types";

// Minutes ":" seconds with `decimals` digits, seconds padded to two digits
// before the point.
export function clockText(t: number, decimals = 3): string {
  const sign = t < 0 ? "-" : "";
  const a = Math.abs(t);
  let m = Math.floor(a / 60);
  let s = (a - m * 60).toFixed(decimals);
  if (parseFloat(s) >= 60) {
    m += 1;
    s = (0).toFixed(decimals);
  }
  const width = decimals > 0 ? 3 + decimals : 2;
  return `${sign}${m}:${s.padStart(width, "0")}`;
}

// The drag label: new time, two blanks, signed offset in whole ms.
export function dragLabel(t: number, offset: number, snapped: boolean): string {
  const ms = Math.round(offset * 1000);
  return `${clockText(t)}  ${ms >= 0 ? "+" : ""}${ms} ms${snapped ? " #" : ""}`;
}

export const isStraightGrid = (tempo: readonly TempoSeg[] | undefined) => (tempo ?? []).every((s) => s.grid);

export function tempoTitle(tempo: readonly TempoSeg[] | undefined): string {
  return (tempo ?? [])
    .map(
      (s) =>
        `${s.start.toFixed(1)}–${s.end.toFixed(1)} s: ${s.bpm.toFixed(2)} BPM ${s.grid ? "✓" : "~"} (${(s.residualMs ?? 0).toFixed(1)} ms)`,
    )
    .join("\n");
}

// "Set BPM…" answer: a decimal number (read as Settings reads it, decimal
// comma allowed) strictly between 20 and 400 sets it; anything else clears
// the override.
export function parseBpmAnswer(answer: string): number | null {
  const n = readNumber(answer);
  return n !== null && n > 20 && n < 400 ? n : null;
}

export const halvedBpm = (bpm: number, factor: 0.5 | 2) => Math.round(bpm * factor * 1000) / 1000;

export const shiftText = (shift: number) => (shift ? ` ${shift > 0 ? "+" : ""}${shift}` : "");

// Range chips and swap times.
export const rangeChip = (r: readonly [number, number]) => `${r[0].toFixed(1)}–${r[1].toFixed(1)} s `;
