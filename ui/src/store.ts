// The page's one application store. Views read single fields through
// `useApp(selector)`; operations are plain functions that call setState.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type {
  AnalysedTempo,
  AppInfo,
  Clock,
  Composition,
  ConfirmRequest,
  EngineSnapshot,
  FileMsg,
  FiredPress,
  ModeNote,
  PickerRequest,
  ResolumeStatus,
  SelPress,
  Song,
  View,
} from "./types";
import type { TextKey } from "./texts";

export interface UiScale {
  scale: number;
  user: number;
  auto: boolean;
  w?: number;
  h?: number;
}
export interface Preview {
  playing: boolean;
  t: number;
  loading: boolean;
  heard?: string[];
}

export interface AppState {
  s: EngineSnapshot | null;
  clock: Clock;
  hash: string | null;
  song: Song | null;
  // The settings the song's shown analysis was found with, as its last read said.
  analysedTempo: AnalysedTempo | null;
  pad: number;
  view: View; // song seconds
  log: FiredPress[];
  fired?: number;
  picker: PickerRequest | null;
  settingsOpen: boolean;
  keysOpen: boolean;
  comp: Composition | null;
  resStatus: ResolumeStatus | null;
  modeNote: ModeNote | null;
  info: AppInfo | null;
  preview: Preview;
  cursor: number; // song seconds
  sel: SelPress[];
  solo: string[];
  stems: Record<string, { state: string; progress: number; error: string }>;
  stemsLoadError: { hash: string; e: string } | null; // the split's audio did not come; the next Listen asks again
  listenError: { hash: string; e: string } | null; // the song's audio did not come; the Listen stops where its sound ends
  listenEnded: { name: string } | null; // the program ended a Listen another page (or this one before a reload) left playing
  fileMsg: FileMsg | null;
  histN: [number, number];
  ui: UiScale;
  laneH: Record<string, Record<string, number>>;
  lowerH: number | null; // px
  lowerCap: number | null; // px, the most the lower panel may take now
  confirm: ConfirmRequest | null;
  area: "song" | "songs";
  songMsg: { text: TextKey; values?: Record<string, string>; at: number } | null;
  // Why the page cannot reach the program, when it cannot: "noToken".
  bridgeFault: string | null;
  // Songs whose edited document the engine has not stored yet: why not, by song.
  unsaved: Record<string, string>;
  // How many targets of the library share the overflow MIDI key, by the song whose save said so.
  sharedKeyN: Record<string, number>;
}

export const initialState = (): AppState => ({
  s: null,
  clock: { running: false, pos: 0, fps: 30, folder: null, at: 0, recv: 0 },
  hash: null,
  song: null,
  analysedTempo: null,
  pad: 0,
  view: { start: 0, span: 30, follow: true },
  log: [],
  picker: null,
  settingsOpen: false,
  keysOpen: false,
  comp: null,
  resStatus: null,
  modeNote: null,
  info: null,
  preview: { playing: false, t: 0, loading: false },
  cursor: 0,
  sel: [],
  solo: [],
  stems: {},
  stemsLoadError: null,
  listenError: null,
  listenEnded: null,
  fileMsg: null,
  histN: [0, 0],
  ui: { scale: 1, user: 1, auto: true },
  laneH: {},
  lowerH: null,
  lowerCap: null,
  confirm: null,
  area: "song",
  songMsg: null,
  bridgeFault: null,
  unsaved: {},
  sharedKeyN: {},
});

export const appStore = createStore<AppState>()(() => initialState());

export const useApp = <T>(pick: (s: AppState) => T): T => useStore(appStore, pick);

// The open song, for views; every view reads it through this one selector.
export const useSong = (): Song | null => useApp((s) => s.song);

export const getApp = () => appStore.getState();
export const setApp = (patch: Partial<AppState>) => appStore.setState(patch);

declare global {
  interface Window {
    __TAVRIK_STORE__?: typeof appStore;
  }
}
if (typeof window !== "undefined") window.__TAVRIK_STORE__ = appStore;
