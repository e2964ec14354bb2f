// The page's link to the engine: the events it follows and the first state.
import { api, quiet } from "../api";
import { readKey, writeKey } from "../chrome/storage";
import { checkUnhosted, listenEvent, onBridgeFault } from "../bridge";
import { getApp, setApp } from "../store";
import { setLanguage, type TextKey } from "../texts";
import type { EngineSnapshot, FiredPress, ResolumeStatus } from "../types";
import { onFired } from "./firedLog";
import {
  docAfterRead,
  followMove,
  loadSong,
  refreshDoc,
  resendUnsaved,
  selectSong,
  songReading,
  storesSoFar,
} from "./doc";
import { analysedTempoOf, analysisFitsDoc } from "./analysedTempo";
import { baseName } from "./format";
import { hooks } from "./hooks";
import { padCounts, pickStartSong } from "./songs";

// The mark of the last ended Listen this tab has said (or seen while it played its own).
const ENDED_SEEN_KEY = "tavrik.listenEndedSeen";

// A Listen the program ended because its page went is said once, by a page
// that plays none of its own: the page that left it, reloaded, or another.
function sayEndedListen(next: EngineSnapshot): void {
  const ended = next?.listenEnded;
  if (!ended || typeof ended.at !== "number") return;
  const mark = String(ended.at);
  if (readKey(ENDED_SEEN_KEY, "session") === mark) return;
  writeKey(ENDED_SEEN_KEY, mark, "session");
  if (getApp().preview.playing) return;
  const name = next.songs?.find((x) => x.hash === ended.hash)?.name || "?";
  setApp({ listenEnded: { name } });
}

export function onSnapshot(next: EngineSnapshot): void {
  const prev = getApp().s;
  setApp({ s: next });
  sayEndedListen(next);
  if (next?.settings && (!prev || prev.settings?.lang !== next.settings.lang)) setLanguage(next.settings.lang);
  const st = getApp();
  if (!st.hash) {
    selectSong(pickStartSong(next));
    return;
  }
  const now = next?.songs?.find((x) => x.hash === st.hash);
  const before = prev?.songs?.find((x) => x.hash === st.hash);
  // A song that became ready is read again (a read under way may predate its
  // analysis); one not read yet is read unless a read of it is under way.
  const becameReady = !before || before.status?.state !== "ready";
  if (now?.status?.state === "ready" && (becameReady || ((!st.song || !st.song.analysis) && !songReading(st.hash))))
    void loadSong(st.hash);
  if (now && before && padCounts(now).join(",") !== padCounts(before).join(",")) void refreshDoc();
}

type StatusEv = {
  hash: string;
  state: string;
  progress: number;
  error?: string;
  replacedBy?: string;
  name?: string;
  padsCarried?: boolean;
};

const listedName = (hash: string) => getApp().s?.songs?.find((x) => x.hash === hash)?.name || undefined;

// The name of the file that song `hash` reads, when it is the song in view.
function fileName(hash: string): string | undefined {
  const doc = getApp().song?.doc;
  return doc?.hash === hash && doc.path ? baseName(doc.path) : undefined;
}

// A song's status. One whose audio file was replaced is its new content now,
// with the same pads, or, when the program knew that content, with that
// song's own: the page goes with it, and says why.
export function onSongStatus(p: StatusEv): void {
  const st = getApp();
  if (p?.replacedBy) {
    const carried = p.padsCarried !== false;
    // Named as the list names a song: its name (which a song that took its pads carries on),
    // else its file's; never by its id.
    const name =
      p.name || listedName(p.hash) || (carried ? listedName(p.replacedBy) : undefined) || fileName(p.hash) || "?";
    followMove(p.hash, p.replacedBy, carried);
    const say = (text: TextKey, values: Record<string, string>) =>
      setApp({ songMsg: { text, values, at: Date.now() } });
    if (carried) return say("songs.audioChanged", { name });
    // The new content is a song the program knew, shown with its own pads, and named by its own
    // name, which the list may not hold yet.
    const known = (other: string | undefined) =>
      other ? say("songs.audioKnown", { name, other }) : say("songs.audioKnownUnnamed", { name });
    const to = p.replacedBy;
    const other = listedName(to);
    if (other) return known(other);
    void quiet(api.doc(to)).then((answer) => known(answer?.doc?.name || listedName(to)));
    return;
  }
  if (st.song && p?.hash === st.hash)
    setApp({ song: { ...st.song, status: { state: p.state, progress: p.progress, error: p.error ?? "" } } });
  if (p?.hash === st.hash && p.state === "ready") setTimeout(() => readUnlessRead(p.hash), READY_READ_GRACE_MS);
}

// The engine's state is sent at intervals, so one that went from analysing to
// ready between two sends never says the song became ready, and the read that
// brings the new analysis is not asked. Past this grace, left for that read,
// the song is read when the shown analysis is still not the one found for
// its document (÷2 and ×2 wait for it).
const READY_READ_GRACE_MS = 1000;

function readUnlessRead(hash: string): void {
  const st = getApp();
  if (st.hash !== hash || !st.song || songReading(hash) || st.song.status?.state !== "ready") return;
  if (!analysisFitsDoc(st.analysedTempo, st.song)) void loadSong(hash);
}

async function onAnalysis(p: { hash: string }): Promise<void> {
  const hash = getApp().hash;
  if (!p || p.hash !== hash) return;
  const askedN = storesSoFar();
  const answer = await quiet(api.song(hash));
  const st = getApp();
  if (!answer || st.hash !== hash || !st.song) return;
  setApp({
    ...(answer.analysis ? { analysedTempo: analysedTempoOf(answer) } : {}),
    song: {
      ...st.song,
      analysis: answer.analysis ?? st.song.analysis,
      presses: answer.presses ?? st.song.presses,
      doc: docAfterRead(hash, askedN, answer.doc, st.song.doc),
    },
  });
}

let started = false;

export async function startBridge(): Promise<void> {
  if (started) return;
  started = true;
  onBridgeFault((fault) => {
    const was = getApp().bridgeFault;
    setApp({ bridgeFault: fault || null });
    // Back after a loss: the state may have moved on meanwhile, and the
    // program may have missed edits and a Listen (it may have been started again).
    if (!fault && was === "lost") {
      resendUnsaved();
      hooks.previewReconnected();
      void quiet(api.state()).then((s) => s && onSnapshot(s));
    }
  });
  checkUnhosted();
  await listenEvent<EngineSnapshot>("tavrik-state", onSnapshot);
  await listenEvent<{ running: boolean; pos: number; fps: number; folder: string | null; at: number }>("clock", (c) =>
    setApp({ clock: { ...c, recv: performance.now() } }),
  );
  await listenEvent<FiredPress[]>("fired", onFired);
  await listenEvent<StatusEv>("song-status", onSongStatus);
  await listenEvent<ResolumeStatus>("resolume", (p) => setApp({ resStatus: p }));
  await listenEvent<StatusEv>("stems", (p) => {
    if (p?.hash)
      setApp({
        stems: { ...getApp().stems, [p.hash]: { state: p.state, progress: p.progress, error: p.error ?? "" } },
      });
  });
  await listenEvent<{ hash: string }>("analysis", (p) => void onAnalysis(p));
  const s = await quiet(api.state());
  if (s) {
    setApp({ s });
    sayEndedListen(s);
    setLanguage(s.settings?.lang);
    if (!getApp().hash) selectSong(pickStartSong(s));
  }
  const info = await quiet(api.info());
  if (info) setApp({ info });
}
