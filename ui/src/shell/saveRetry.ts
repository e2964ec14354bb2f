// When and how the page tries again to store a document the engine did not
// store, and what it says meanwhile. Pure: the caller keeps the time and the state.
import { CLOSED } from "../texts/failures";
import type { TextKey } from "../texts";

export const RETRY_FIRST_MS = 1000;
// A full disk or a read-only folder may last; a try every half minute costs nothing.
export const RETRY_MOST_MS = 30000;

// The pause before try number `failures` + 1: doubling from the first, up to the most.
export const retryDelayMs = (failures: number): number =>
  Math.min(RETRY_MOST_MS, RETRY_FIRST_MS * 2 ** Math.min(30, Math.max(0, failures - 1)));

// The error text of a refused or failed save: the engine's words, or the bridge's.
export function saveErrorText(e: unknown): string {
  if (typeof e === "string" && e) return e;
  if (e instanceof Error && e.message) return e.message;
  return "?";
}

// A song the engine no longer has takes no document: trying again cannot help.
export const refusalIsFinal = (error: string): boolean => error === "no such song";

// The note beside Save while a document waits to be stored.
export function unsavedNote(error: string): { key: TextKey; values?: Record<string, string> } {
  if (error === CLOSED) return { key: "song.unsavedLost" };
  return { key: "song.unsaved", values: { e: error } };
}
