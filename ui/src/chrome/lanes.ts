// Per-song lane heights and the lower panel's height, kept in local storage.
import { getApp, setApp, type AppState } from "../store";
import type { Pad } from "../types";
import { readKey, writeKey } from "./storage";
import { clampLane, laneOf, LOWER_MIN_PX, parseLaneMap } from "./scale";

const laneKey = (hash: string) => "tavrik.laneH." + hash;
const KEY_LOWER = "tavrik.lowerH";
const loaded = new Map<string, Record<string, number>>();

function laneMap(state: AppState, hash: string): Record<string, number> {
  const own = state.laneH[hash];
  if (own) return own;
  let m = loaded.get(hash);
  if (!m) loaded.set(hash, (m = parseLaneMap(readKey(laneKey(hash)))));
  return m;
}

export const laneHeight = (state: AppState, pad: Pad) => (state.hash ? laneOf(laneMap(state, state.hash), pad.id) : 20);

export function setLaneHeight(hash: string, padId: string, px: number | null): void {
  const next = { ...laneMap(getApp(), hash) };
  if (px === null) delete next[padId];
  else next[padId] = clampLane(px);
  loaded.set(hash, next);
  writeKey(laneKey(hash), JSON.stringify(next));
  setApp({ laneH: { ...getApp().laneH, [hash]: next } });
}

export function setLowerHeight(px: number | null): void {
  if (px === null) {
    writeKey(KEY_LOWER, null);
    setApp({ lowerH: null });
    return;
  }
  const v = Math.round(Math.max(LOWER_MIN_PX, px));
  writeKey(KEY_LOWER, String(v));
  setApp({ lowerH: v });
}

export function readLowerHeight(): number | null {
  const n = Number(readKey(KEY_LOWER));
  return readKey(KEY_LOWER) !== null && Number.isFinite(n) && n >= LOWER_MIN_PX ? Math.round(n) : null;
}
