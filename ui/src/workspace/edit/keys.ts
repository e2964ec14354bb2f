// The song workspace's keys: which action a key press stands for, in the
// order the checks are made. The caller has already handled the window-wide
// keys (UI scale, files, confirm, Esc, text fields, shortcuts panel, undo and
// the song list) and runs the action this answers.

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  hasAnalysis: boolean; // a selected song with an analysis
  pads: number;
  hasSel: boolean;
  hasClip: boolean;
}

export type SongAction =
  | { kind: "play" }
  | { kind: "add"; free: boolean }
  | { kind: "delete" }
  | { kind: "nudge"; beats: number }
  | { kind: "step"; dir: 1 | -1; unit: "beat" | "bar" | "16" }
  | { kind: "home" }
  | { kind: "end" }
  | { kind: "padStep"; dir: 1 | -1 }
  | { kind: "pad"; index: number }
  | { kind: "tab"; dir: 1 | -1 }
  | { kind: "selectAll"; every: boolean }
  | { kind: "copy" }
  | { kind: "cut" }
  | { kind: "paste" }
  | { kind: "duplicate" }
  | { kind: "zoom"; factor: number }
  | { kind: "follow" };

export function songKeyAction(e: KeyLike, c: KeyContext): SongAction | null {
  if (!c.hasAnalysis) return null;
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.code === "Space" && !mod) return { kind: "play" };
  if ((k === "Enter" || k === "b") && !mod) return { kind: "add", free: e.altKey };
  if ((k === "Delete" || k === "Backspace") && !mod) return c.hasSel ? { kind: "delete" } : null;
  if (k === "ArrowLeft" || k === "ArrowRight") {
    const dir = k === "ArrowLeft" ? -1 : 1;
    if (e.altKey) return { kind: "nudge", beats: dir * (e.shiftKey ? 1 : 0.25) };
    return { kind: "step", dir, unit: e.shiftKey ? "bar" : "beat" };
  }
  if ((k === "," || k === ".") && !mod) return { kind: "step", dir: k === "," ? -1 : 1, unit: "16" };
  if (k === "Home") return { kind: "home" };
  if (k === "End") return { kind: "end" };
  if ((k === "ArrowUp" || k === "ArrowDown") && c.pads > 0) return { kind: "padStep", dir: k === "ArrowUp" ? -1 : 1 };
  if (/^[1-9]$/.test(k) && !mod && !e.altKey) return Number(k) <= c.pads ? { kind: "pad", index: Number(k) - 1 } : null;
  if (k === "Tab" && !mod && c.pads > 0) return { kind: "tab", dir: e.shiftKey ? -1 : 1 };
  if (mod && !e.altKey) {
    if (k === "a") return { kind: "selectAll", every: e.shiftKey };
    if (k === "c") return c.hasSel ? { kind: "copy" } : null;
    if (k === "x") return c.hasSel ? { kind: "cut" } : null;
    if (k === "v") return c.hasClip ? { kind: "paste" } : null;
    if (k === "d") return c.hasSel ? { kind: "duplicate" } : null;
  }
  if (!mod) {
    if (k === "+" || k === "=") return { kind: "zoom", factor: 1 / 1.5 };
    if (k === "-" || k === "_") return { kind: "zoom", factor: 1.5 };
    if (k === "0" && !e.altKey) return { kind: "zoom", factor: 0 };
    if (k === "f" && !e.altKey) return { kind: "follow" };
  }
  return null;
}
