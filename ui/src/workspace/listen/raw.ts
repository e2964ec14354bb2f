// The raw audio block the program sends (u32 rate, u32 count, then signed
// 16-bit samples, little-endian) turned into floats in slices, so that a
// 10-minute song does not hold the page's thread for the whole conversion.

// About a ms of work a slice.
export const SLICE_SAMPLES = 1 << 16;

export interface RawHeader {
  rate: number;
  count: number; // samples the block holds
}

export function rawHeader(buf: ArrayBuffer): RawHeader {
  if (buf.byteLength < 8) throw new Error("no audio");
  const dv = new DataView(buf);
  return { rate: dv.getUint32(0, true), count: Math.min(dv.getUint32(4, true), Math.floor((buf.byteLength - 8) / 2)) };
}

// Samples [from, to) of the block into out[from, to), each sample / 32768.
export function rawInto(buf: ArrayBuffer, out: Float32Array, from: number, to: number): void {
  const dv = new DataView(buf);
  for (let i = from; i < to; i++) out[i] = dv.getInt16(8 + 2 * i, true) / 32768;
}

export const nextTurn = () => new Promise<void>((r) => setTimeout(r, 0));

// All samples of the block into `out`, a slice at a time, the page's other work between slices.
export async function rawIntoSliced(buf: ArrayBuffer, out: Float32Array, count: number): Promise<void> {
  for (let from = 0; from < count; from += SLICE_SAMPLES) {
    if (from > 0) await nextTurn();
    rawInto(buf, out, from, Math.min(count, from + SLICE_SAMPLES));
  }
}
