// The native menu's model and actions. The menu bar is built only on a Mac;
// the model and the action runner serve the keyboard and automation too.
import { getApp, setApp } from "../store";
import { translate, type TextKey } from "../texts/index";
import { redo, undo } from "./doc";
import { openAudioFiles, openPadsFile, savePadsFile } from "./padsFile";
import { hooks } from "./hooks";
import { stepUiScale } from "../chrome/ui";

export type MenuItem = { native: string } | { sep: true } | { id: string; text: string; accel?: string };
export interface Menu {
  title: string;
  items: MenuItem[];
  role?: "window" | "help";
}

const SEP: MenuItem = { sep: true };
const item = (id: string, key: TextKey, accel?: string): MenuItem => ({
  id: "tavrik-" + id,
  text: translate(key),
  accel,
});
const natives = (...names: string[]): MenuItem[] => names.map((native) => ({ native }));

export function menuModel(): Menu[] {
  return [
    {
      title: "Tavrik",
      items: [
        ...natives("About"),
        SEP,
        item("settings", "menu.settings", "CmdOrCtrl+,"),
        SEP,
        ...natives("Services"),
        SEP,
        ...natives("Hide", "HideOthers", "ShowAll"),
        SEP,
        ...natives("Quit"),
      ],
    },
    {
      title: translate("menu.file"),
      items: [
        item("openAudio", "menu.openAudio"),
        item("open", "menu.open", "CmdOrCtrl+O"),
        SEP,
        item("save", "menu.save", "CmdOrCtrl+S"),
        item("saveAs", "menu.saveAs", "CmdOrCtrl+Shift+S"),
        SEP,
        ...natives("CloseWindow"),
      ],
    },
    {
      title: translate("menu.edit"),
      items: [
        item("undo", "menu.undo", "CmdOrCtrl+Z"),
        item("redo", "menu.redo", "CmdOrCtrl+Shift+Z"),
        SEP,
        ...natives("Cut", "Copy", "Paste", "SelectAll"),
      ],
    },
    {
      title: translate("menu.view"),
      items: [
        item("uiIn", "menu.uiIn", "CmdOrCtrl+="),
        item("uiOut", "menu.uiOut", "CmdOrCtrl+-"),
        item("uiFit", "menu.uiFit", "CmdOrCtrl+0"),
        SEP,
        item("tlIn", "menu.tlIn"),
        item("tlOut", "menu.tlOut"),
        item("tlAll", "menu.tlAll"),
        SEP,
        ...natives("Fullscreen"),
      ],
    },
    {
      title: translate("menu.window"),
      role: "window",
      items: [...natives("Minimize", "Maximize"), SEP, ...natives("BringAllToFront")],
    },
    { title: translate("menu.help"), role: "help", items: [item("keys", "menu.keys")] },
  ];
}

let last: { id: string; at: number } | null = null;
export const markAction = (id: string) => (last = { id, at: Date.now() });
export const ranRecently = (id: string, ms = 500) => !!last && last.id === id && Date.now() - last.at < ms;

const NOT_TEXT = new Set(["checkbox", "radio", "range", "button", "submit"]);
export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !NOT_TEXT.has(el.type);
  return (el as HTMLElement).isContentEditable === true;
}

function editStep(dir: "undo" | "redo") {
  if (isTextField(document.activeElement)) {
    document.execCommand(dir);
    return;
  }
  const st = getApp();
  if (st.picker || st.settingsOpen) return;
  if (dir === "undo") undo();
  else redo();
}

const actions: Record<string, () => unknown> = {
  openAudio: openAudioFiles,
  open: () => openPadsFile(),
  save: () => savePadsFile(false),
  saveAs: () => savePadsFile(true),
  undo: () => editStep("undo"),
  redo: () => editStep("redo"),
  uiIn: () => stepUiScale(1),
  uiOut: () => stepUiScale(-1),
  uiFit: () => stepUiScale(0),
  tlIn: () => hooks.zoomTimeline(1 / 1.5),
  tlOut: () => hooks.zoomTimeline(1.5),
  tlAll: () => hooks.zoomTimeline(0),
  keys: () => setApp({ keysOpen: true }),
  settings: () => setApp({ settingsOpen: true }),
};

// `id` is the action id, with or without the "tavrik-" prefix of the menu item.
export function runAction(id: string): boolean {
  const name = id.replace(/^tavrik-/, "");
  if (ranRecently(name, 500)) return false;
  const act = actions[name];
  if (!act) return false;
  markAction(name);
  try {
    void Promise.resolve(act()).catch((e) => console.error(e));
  } catch (e) {
    console.error(e);
  }
  return true;
}

export const isMac = () => /mac/i.test(`${navigator.platform} ${navigator.userAgent}`);

declare global {
  interface Window {
    __TAVRIK_MENU__?: { model: typeof menuModel; run: typeof runAction; isMac: boolean };
  }
}

// A menu bar exists only on a Mac, and this program's window is on Linux:
// the model and runner are installed for the keyboard and for automation.
export function setupMenu(): void {
  window.__TAVRIK_MENU__ = { model: menuModel, run: runAction, isMac: isMac() };
}
