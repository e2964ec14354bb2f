// The window's key handler: the shell's checks, in order, then the song
// workspace's. The first check that applies decides.
import { isTextField, markAction } from "./menu";
import { stepUiScale } from "../chrome/ui";
import { getApp, setApp } from "../store";
import { hooks } from "./hooks";
import { answerConfirm, closePicker, requestRemoveSong } from "./actions";
import { redo, selectSong, undo } from "./doc";
import { openPadsFile, savePadsFile } from "./padsFile";
import { songListOrder } from "./songs";

const lower = (k: string) => (k.length === 1 ? k.toLowerCase() : k);

const isField = (el: EventTarget | null) =>
  el instanceof Element && (isTextField(el) || el instanceof HTMLSelectElement);

// A key typed into a field is the field's, even when the field's own handler
// has already let go of the focus (Enter commits and blurs).
const typedInField = (e: KeyboardEvent) => isField(e.target) || isField(document.activeElement);

const blurFocus = () => (document.activeElement as HTMLElement | null)?.blur?.();

// Answers whether the key was used; "esc" when it was Esc (whose default stays).
function decide(e: KeyboardEvent): boolean | "esc" {
  const mod = e.metaKey || e.ctrlKey;
  const key = lower(e.key);
  const st = getApp();
  if (mod && !e.altKey) {
    if (key === "+" || key === "=" || e.code === "Equal" || e.code === "NumpadAdd") {
      markAction("uiIn");
      stepUiScale(1);
      return true;
    }
    if (key === "-" || key === "_" || e.code === "Minus" || e.code === "NumpadSubtract") {
      markAction("uiOut");
      stepUiScale(-1);
      return true;
    }
    if (key === "0" || e.code === "Digit0" || e.code === "Numpad0") {
      markAction("uiFit");
      stepUiScale(0);
      return true;
    }
    if (key === "s") {
      blurFocus();
      markAction(e.shiftKey ? "saveAs" : "save");
      void savePadsFile(e.shiftKey);
      return true;
    }
    if (key === "o" && !e.shiftKey) {
      markAction("open");
      void openPadsFile();
      return true;
    }
  }
  if (st.confirm) {
    if (key === "Escape") {
      answerConfirm(false);
      return "esc";
    }
    if (key === "Enter" && !mod) {
      answerConfirm(true);
      return true;
    }
    return false;
  }
  if (key === "Escape") {
    if (st.keysOpen) setApp({ keysOpen: false });
    else if (st.picker) closePicker();
    else if (st.settingsOpen) setApp({ settingsOpen: false });
    else if (typedInField(e)) blurFocus();
    else if (st.sel.length) setApp({ sel: [] });
    else return false;
    return "esc";
  }
  if (typedInField(e) || st.picker || st.settingsOpen) return false;
  if (key === "?" || key === "F1" || (e.shiftKey && e.code === "Slash")) {
    setApp({ keysOpen: !st.keysOpen });
    return true;
  }
  if (st.keysOpen) return false;
  if (mod && !e.altKey && (key === "z" || key === "y")) {
    const forward = key === "y" || e.shiftKey;
    markAction(forward ? "redo" : "undo");
    if (forward) redo();
    else undo();
    return true;
  }
  if (st.area === "songs" && !mod && !e.altKey) {
    if (key === "Delete" || key === "Backspace") {
      if (!st.hash) return false;
      markAction("songRemove");
      requestRemoveSong(st.hash);
      return true;
    }
    if (key === "ArrowUp" || key === "ArrowDown") {
      const list = songListOrder(st.s);
      if (!list.length) return false;
      const at = list.findIndex((x) => x.hash === st.hash);
      const dir = key === "ArrowUp" ? -1 : 1;
      const next = at < 0 ? 0 : Math.min(list.length - 1, Math.max(0, at + dir));
      markAction(dir < 0 ? "songUp" : "songDown");
      selectSong(list[next].hash);
      return true;
    }
  }
  return hooks.handleSongKey(e);
}

export function handleKey(e: KeyboardEvent): boolean {
  const used = decide(e);
  if (used === true) e.preventDefault();
  return used !== false;
}
