// Recognition of addresses for the views: the engine's answer when it has one
// with a parameter, else the local rules; cached per address text until the
// composition changes.
import { useEffect, useState } from "react";
import { api } from "../api";
import { hosted } from "../bridge";
import { appStore, useApp } from "../store";
import { recognizeAddressLocally, type Recognition } from "./recognize";

const results = new Map<string, Recognition>();
const asking = new Map<string, Promise<Recognition>>();
let generation = 0;

let lastComp = appStore.getState().comp;
appStore.subscribe((s) => {
  if (s.comp === lastComp) return;
  lastComp = s.comp;
  results.clear();
  asking.clear();
  generation++;
});

export const cachedRecognition = (text: string): Recognition | undefined => results.get(text);

export function recognizeAddress(text: string): Promise<Recognition> {
  const have = results.get(text);
  if (have) return Promise.resolve(have);
  const running = asking.get(text);
  if (running) return running;
  const gen = generation;
  const p = (async () => {
    let r: Recognition | null = null;
    if (hosted) {
      try {
        const a = await api.recognizeOsc(text);
        if (a && typeof a === "object" && a.param) r = a;
      } catch {
        // The local rules decide.
      }
    }
    r ??= recognizeAddressLocally(text);
    if (gen === generation) {
      results.set(text, r);
      asking.delete(text);
    }
    return r;
  })();
  asking.set(text, p);
  return p;
}

const ASK_AFTER_MS = 80;

// The recognition of `text`, or null while it is pending. A text typed quickly
// asks once, 80 ms after its last change; a new composition asks again.
export function useRecognition(text: string | null | undefined): Recognition | null {
  const comp = useApp((s) => s.comp);
  const key = text ?? "";
  const [got, setGot] = useState<{ key: string; comp: unknown; r: Recognition } | null>(null);
  useEffect(() => {
    if (!key) return;
    let live = true;
    const timer = setTimeout(() => {
      void recognizeAddress(key).then((r) => live && setGot({ key, comp, r }));
    }, ASK_AFTER_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key, comp]);
  if (!key) return null;
  if (got && got.key === key && got.comp === comp) return got.r;
  return null;
}
