// The page's texts: one Vietnamese and one English table with the same keys in
// the same order, looked up by dotted key; Vietnamese is the default and the
// fallback.
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import * as viShell from "./vi.shell";
import * as viWork from "./vi.workspace";
import * as viPick from "./vi.picker";
import * as enShell from "./en.shell";
import * as enWork from "./en.workspace";
import * as enPick from "./en.picker";
import { onMac, spellKeys } from "./keys";

// Group order is the table order.
export const vi = {
  ...viShell.top,
  ...viShell.keys,
  ...viWork.pad,
  ...viWork.split,
  ...viWork.spread,
  ...viWork.reach,
  ...viShell.app,
  ...viShell.songs,
  ...viShell.confirm,
  ...viWork.song,
  ...viWork.solo,
  ...viWork.sel,
  ...viWork.pads,
  ...viWork.lane,
  ...viWork.sec,
  ...viWork.sets,
  ...viWork.stems,
  ...viPick.tgt,
  ...viPick.oscid,
  ...viWork.kind,
  ...viPick.ptype,
  ...viWork.press,
  ...viShell.file,
  ...viWork.src,
  ...viWork.grid,
  ...viShell.set,
  ...viShell.log,
  ...viShell.tip,
  ...viShell.warn,
  ...viShell.menu,
};

export type TextKey = keyof typeof vi;
type Table = Record<TextKey, string>;

export const en: Table = {
  ...enShell.top,
  ...enShell.keys,
  ...enWork.pad,
  ...enWork.split,
  ...enWork.spread,
  ...enWork.reach,
  ...enShell.app,
  ...enShell.songs,
  ...enShell.confirm,
  ...enWork.song,
  ...enWork.solo,
  ...enWork.sel,
  ...enWork.pads,
  ...enWork.lane,
  ...enWork.sec,
  ...enWork.sets,
  ...enWork.stems,
  ...enPick.tgt,
  ...enPick.oscid,
  ...enWork.kind,
  ...enPick.ptype,
  ...enWork.press,
  ...enShell.file,
  ...enWork.src,
  ...enWork.grid,
  ...enShell.set,
  ...enShell.log,
  ...enShell.tip,
  ...enShell.warn,
  ...enShell.menu,
};

export const tables: Record<string, Readonly<Record<string, string>>> = { vi, en };
export type Lang = "vi" | "en";
export type TextValues = Record<string, string | number>;

export const langStore = createStore<{ lang: Lang }>()(() => ({ lang: "vi" }));

export function setLanguage(code: unknown): void {
  const lang: Lang = typeof code === "string" && code in tables ? (code as Lang) : "vi";
  if (langStore.getState().lang !== lang) langStore.setState({ lang });
}

// Fills each {name} of `values`, in the order of its keys, in the text as it
// stands at that moment; a placeholder without a value stays.
export function fillPlaceholders(text: string, values?: TextValues): string {
  if (!values) return text;
  let out = text;
  for (const [name, v] of Object.entries(values)) out = out.split(`{${name}}`).join(String(v));
  return out;
}

// An unknown key shows itself.
export function lookup(lang: string, key: string): string {
  return tables[lang]?.[key] || tables.vi[key] || key;
}

const shown = (text: string) => (onMac() ? text : spellKeys(text));

export function translate(key: TextKey, values?: TextValues): string {
  return fillPlaceholders(shown(lookup(langStore.getState().lang, key)), values);
}

export type Translate = typeof translate;

// For views: redraws the view when the language changes.
export function useTexts(): Translate {
  const lang = useStore(langStore, (s) => s.lang);
  return (key, values) => fillPlaceholders(shown(lookup(lang, key)), values);
}

export const t = translate;
