// Number fields: plain decimal numbers only, the first comma read as a
// decimal point; anything else ("0x10", "1e3", "Infinity") gives null and the
// field shows the stored value again.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;
export function readNumber(text: string, whole = false): number | null {
  const s = text.trim().replace(",", ".");
  if (!DECIMAL.test(s)) return null;
  const n = Number(s);
  if (!Number.isFinite(n)) return null;
  return whole ? Math.round(n) : n;
}

export const clampLatency = (ms: number) => Math.min(1000, Math.max(0, ms));

export const hostOrDefault = (text: string) => text.trim() || "127.0.0.1";

// MIDI port choices: the empty name first, then the ports; outside Windows a
// port named like the product is the program's own virtual port.
export function portChoices(ports: string[], windows: boolean): string[] {
  return ["", ...ports.filter((p) => windows || p !== "Tavrik")];
}

// Ports are unsigned 16-bit numbers.
export const clampPort = (n: number) => Math.min(65535, Math.max(0, Math.round(n)));
