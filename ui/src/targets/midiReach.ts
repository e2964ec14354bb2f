// One shared `midi_reach` answer for every view that shows reach notes: asked
// at most once per 4 s, each view asking every 5 s while it is shown.
import { useEffect, useSyncExternalStore } from "react";
import { api } from "../api";
import type { MidiReach } from "./reach";

const MIN_GAP_MS = 4000;
const POLL_MS = 5000;

let answer: MidiReach | null = null;
let askedAt = -Infinity;
const users = new Set<() => void>();

export function askReach(now = performance.now()): void {
  if (now - askedAt < MIN_GAP_MS) return;
  askedAt = now;
  void api
    .midiReach()
    .then((a) => (a && typeof a === "object" ? a : null))
    .catch(() => null)
    .then((a) => {
      answer = a;
      for (const u of [...users]) u();
    });
}

const subscribe = (cb: () => void) => {
  users.add(cb);
  return () => void users.delete(cb);
};

export function useMidiReach(active = true): MidiReach | null {
  const reach = useSyncExternalStore(subscribe, () => answer);
  useEffect(() => {
    if (!active) return;
    askReach();
    const id = setInterval(() => askReach(), POLL_MS);
    return () => clearInterval(id);
  }, [active]);
  return reach;
}
