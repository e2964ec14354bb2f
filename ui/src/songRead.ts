// A song read as get_song answers it, a long one in pieces: the browser takes
// a message in in one task of its own, and a long song's whole answer is
// megabytes (18 MB for two hours). The first answer holds the song with its
// long lists (of the analysis, and each pad's presses) empty and names them;
// each then comes a stretch at a time, from the same read, and is put back
// where the whole answer has it. When a piece fails (the read is no longer
// kept), the song is read whole.
import type { PressPoint, Song } from "./types";

// The lists the program sent apart, by their place in the answer ("analysis.hits", "presses.3"): their items.
export interface SongParts {
  stamp: number;
  lists: Record<string, number>;
}

export interface PieceAsk {
  list: string;
  first: number;
  count: number;
}

// How an answer that may come in parts is read: its head, a piece, the whole.
export interface PartAsks<T> {
  head: (hash: string) => Promise<(T & { parts?: SongParts }) | null>;
  part: (hash: string, stamp: number, ask: PieceAsk) => Promise<unknown[] | null>;
  whole: (hash: string) => Promise<T | null>;
}
export type SongAsks = PartAsks<Song>;
// The pads' presses as get_presses answers them with "parts", an edit's presses read again.
export type Presses = { presses: PressPoint[][] };

// Items a piece: each about 100-150 KB of text. The browser takes in the
// answers that have come in one task, at about 0.1-0.3 ms a KB in a traced page.
const pieceItems = (list: string) =>
  list.startsWith("analysis.wave.") ? 1 << 15 : list === "analysis.hits" ? 1 << 10 : 1 << 11;
// Pieces asked for at a time.
export const PIECES_IN_FLIGHT = 2;

// Every piece of the lists, in order.
export function pieceAsks(lists: Record<string, number>): PieceAsk[] {
  const out: PieceAsk[] = [];
  for (const [list, n] of Object.entries(lists))
    for (let first = 0; first < n; first += pieceItems(list))
      out.push({ list, first, count: Math.min(pieceItems(list), n - first) });
  return out;
}

// The object (or array) holding the list at `place` in the answer ("analysis.wave.peak", "presses.3"), and its key there.
function listSlot(answer: object, place: string): [Record<string, unknown>, string] | null {
  const keys = place.split(".");
  const key = keys.pop()!;
  let holder: unknown = answer;
  for (const k of keys) holder = holder && typeof holder === "object" ? (holder as Record<string, unknown>)[k] : null;
  const h = holder as Record<string, unknown> | null;
  return h && typeof h === "object" && Array.isArray(h[key]) ? [h, key] : null;
}

class PieceFailed extends Error {}

// The lists' pieces into arrays of their length, PIECES_IN_FLIGHT asked at a time.
async function fillLists<T>(hash: string, parts: SongParts, asks: PartAsks<T>): Promise<Map<string, unknown[]>> {
  const lists = new Map(Object.entries(parts.lists).map(([name, n]) => [name, new Array<unknown>(n)]));
  const todo = pieceAsks(parts.lists);
  const next = async (): Promise<void> => {
    const ask = todo.shift();
    if (!ask) return;
    const items = await asks.part(hash, parts.stamp, ask).catch(() => null);
    if (!Array.isArray(items) || items.length !== ask.count) {
      todo.length = 0; // nothing more is asked once one piece failed
      throw new PieceFailed();
    }
    const into = lists.get(ask.list)!;
    for (let i = 0; i < items.length; i++) into[ask.first + i] = items[i];
    return next();
  };
  await Promise.all(Array.from({ length: PIECES_IN_FLIGHT }, next));
  return lists;
}

export const readSong = (hash: string, asks: SongAsks): Promise<Song | null> => readInParts(hash, asks);

export async function readInParts<T extends object>(hash: string, asks: PartAsks<T>): Promise<T | null> {
  const head = await asks.head(hash);
  if (!head) return head;
  const { parts, ...rest } = head;
  const answer = rest as T;
  if (!parts || !Object.keys(parts.lists).length) return answer;
  const slots = Object.keys(parts.lists).map((name) => [name, listSlot(answer, name)] as const);
  if (slots.some(([, slot]) => !slot)) return asks.whole(hash);
  let lists: Map<string, unknown[]>;
  try {
    lists = await fillLists(hash, parts, asks);
  } catch {
    return asks.whole(hash);
  }
  for (const [name, slot] of slots) slot![0][slot![1]] = lists.get(name);
  return answer;
}
