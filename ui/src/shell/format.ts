// Numbers, times and durations as the page writes them in both languages.

// 187 s → "3:07"; nothing or 0 → "–:––".
export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds || !Number.isFinite(seconds)) return "–:––";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

const two = (n: number) => String(n).padStart(2, "0");

// Frames at `fps` as hh:mm:ss:ff.
export function formatTimecode(frames: number, fps?: number | null): string {
  const f = Math.max(1, Math.round(fps || 30));
  const n = Math.max(0, Math.floor(frames || 0));
  const s = Math.floor(n / f);
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60, n % f].map(two).join(":");
}

export const formatBpm = (bpm: number | null | undefined) =>
  typeof bpm === "number" && Number.isFinite(bpm) ? `${bpm.toFixed(2)} BPM` : "— BPM";

// A live press's lateness: "+1.2ms", "-0.4ms".
export const formatLate = (ms: number) => `${ms >= 0 ? "+" : ""}${ms.toFixed(1)}ms`;

// A MIDI key on channel 10 to 16 ("n:10:…" … "n:16:…").
export const highChannelKey = (key: string | undefined) => !!key && /^n:1[0-6]:/.test(key);

// The file name without its folders.
export const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
