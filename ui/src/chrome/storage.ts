// Guarded Web Storage: a failure reads as absent and a failed write is ignored.
type Kind = "local" | "session";
const area = (k: Kind): Storage | null => {
  try {
    return k === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
};

export function readKey(key: string, kind: Kind = "local"): string | null {
  try {
    return area(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null, kind: Kind = "local"): void {
  try {
    const s = area(kind);
    if (value === null) s?.removeItem(key);
    else s?.setItem(key, value);
  } catch {
    // storage full or refused: the preference is not kept
  }
}
