import { afterEach, describe, expect, it, vi } from "vitest";
import { ColumnProfile } from "./columns";
import { SliceImage } from "./pixels";

// The scratch canvas (made on the first drawing, kept by the module) and what
// each drawing put into it and copied out of it.
function scratchWatch() {
  const seen = { sizes: [] as number[][], puts: [] as ImageData[], copies: [] as number[][] };
  vi.stubGlobal("document", {
    createElement: () => {
      const c = {
        width: 300,
        height: 150,
        getContext: () => ({
          createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
          putImageData: (img: ImageData) => void seen.puts.push(img),
        }),
      };
      return new Proxy(c, {
        set: (t, k, v) => {
          (t as Record<string | symbol, unknown>)[k] = v;
          if (k === "height") seen.sizes.push([t.width, t.height]);
          return true;
        },
      });
    },
  });
  const g = {
    save: () => {},
    restore: () => {},
    drawImage: (_: unknown, ...xs: number[]) => void seen.copies.push(xs),
  } as unknown as CanvasRenderingContext2D;
  return { seen, g };
}

// A bar of half height 5 px over columns 10 .. 10 + cols − 1.
function bar(cols: number): ColumnProfile {
  const p = new ColumnProfile(10, cols);
  for (let i = 0; i < cols; i++) p.add(i, 5, 1);
  return p;
}

const painted = (img: ImageData) => img.data.filter((_, i) => i % 4 === 3 && img.data[i] > 0).length;

describe("slice image", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("its scratch pixels only grow; past a smaller view's clip they stay clear", () => {
    const { seen, g } = scratchWatch();
    const draw = (cols: number, rows: number) => {
      const image = new SliceImage(1);
      image.add(bar(cols), [255, 0, 0], 10 + rows / 2, 10, 10 + cols, 10, 10 + rows);
      image.draw(g);
    };
    draw(400, 200);
    expect(seen.sizes.at(-1)).toEqual([400, 200]);
    const big = seen.puts.at(-1)!;
    expect(painted(big)).toBe(400 * 10);
    draw(320, 120);
    // No new canvas pixels and no new array: the same image, cleared and painted within the smaller clip.
    expect(seen.sizes).toHaveLength(1);
    expect(seen.puts.at(-1)).toBe(big);
    expect(painted(big)).toBe(320 * 10);
    expect(seen.copies.at(-1)).toEqual([10, 10, 400, 200]);
    draw(500, 100);
    expect(seen.sizes.at(-1)).toEqual([500, 200]);
    expect(painted(seen.puts.at(-1)!)).toBe(500 * 10);
  });
});
