// The signature by which the page knows whether a song's document still
// equals its pads file.
import type { SongDoc } from "../types";

type NumberMap = (n: number, prop: string) => number;
const SKIPPED = new Set(["key", "id", "file", "fileSig"]);

export function canonicalJson(value: unknown, map: NumberMap, prop = ""): unknown {
  if (Array.isArray(value)) return value.map((v) => canonicalJson(v, map, prop));
  if (typeof value === "number") return map(value, prop);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    // Ascending UTF-16 code unit order is the default sort of JS strings.
    for (const k of Object.keys(value).sort()) {
      if (SKIPPED.has(k)) continue;
      out[k] = canonicalJson((value as Record<string, unknown>)[k], map, k);
    }
    return out;
  }
  return value;
}

// FNV-1a over UTF-16 code units, 8 lower-case hex digits.
export function fnv1a32(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  return h.toString(16).padStart(8, "0");
}

const signed = (doc: SongDoc) => ({
  pads: doc.pads ?? [],
  bpm: doc.bpm ?? null,
  beatsPerBar: doc.beatsPerBar || 4,
  downbeatShift: doc.downbeatShift ?? 0,
});

// JSON.stringify already writes the shortest round-trip form and non-finite numbers as null.
const hashWith = (doc: SongDoc, map: NumberMap) => fnv1a32(JSON.stringify(canonicalJson(signed(doc), map)));

const isFraction = (n: number) => Number.isFinite(n) && !Number.isInteger(n);
const float32Printed: NumberMap = (n) => (isFraction(n) ? Number(Math.fround(n).toPrecision(9)) : n);
const OLD_FLOAT_PROPS = new Set(["floatFrom", "floatTo", "holdBeats", "min", "max"]);
const float32Exact: NumberMap = (n, prop) => (OLD_FLOAT_PROPS.has(prop) && isFraction(n) ? Math.fround(n) : n);

export const docSignature = (doc: SongDoc) => "2:" + hashWith(doc, float32Printed);

export function isDirty(doc: SongDoc | null | undefined): boolean {
  if (!doc || !doc.file) return false;
  const sig = doc.fileSig ?? "";
  if (sig.startsWith("2:")) return sig !== docSignature(doc);
  return !(sig === hashWith(doc, (n) => n) || sig === hashWith(doc, float32Exact));
}
