// What the open picker keeps up with: Resolume's status (read again on ↻,
// watched while open) and MIDI learning, whose answers arrive as events.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { api, quiet } from "../api";
import { listenEvent } from "../bridge";
import { setApp } from "../store";
import type { MidiLearned, Target } from "../types";
import { startCandidate } from "../targets/oscForm";
import { LEARN0, type LearnState } from "./LearnTab";
import type { ResStatus } from "./ResTab";

// What leaving the picker must always say to the engine.
function stopWatching(): void {
  void quiet(api.resWatch(false));
  void quiet(api.midiLearn(false));
}

export function useResStatus() {
  const [status, setStatus] = useState<ResStatus | null>(null);
  const [reading, setReading] = useState(false);
  const refresh = () => {
    setReading(true);
    void quiet(api.resRefresh()).then((r) => {
      if (r?.comp) setApp({ comp: r.comp });
      setStatus((r?.status as ResStatus) ?? null);
      setReading(false);
    });
  };
  useEffect(() => {
    refresh();
    void quiet(api.resWatch(true));
    const leave = () => stopWatching();
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      stopWatching();
    };
  }, []);
  return { status, reading, refresh };
}

// Learning: a learned key becomes the candidate; `mode` is the learned mode.
export function useLearning(setCand: Dispatch<SetStateAction<Target | null>>) {
  const [learn, setLearn] = useState<LearnState>(LEARN0);
  const mode = useRef<string | null>(null);
  useEffect(() => {
    const offs: Promise<() => void>[] = [
      listenEvent<MidiLearned | null>("midi-learned", (p) => {
        if (!p) return;
        if (p.timeout) {
          setLearn((l) => ({ ...l, waiting: false, timeout: true, skip: null }));
          return;
        }
        const msgs = Array.isArray(p.msgs) ? p.msgs : [];
        const name = String(p.name ?? "");
        setLearn((l) => ({
          ...l,
          waiting: false,
          timeout: false,
          skip: null,
          result: { name, msgs, error: p.error, preset: p.preset },
        }));
        if (msgs.length) {
          const m = msgs[0];
          mode.current = typeof p.mode === "string" ? p.mode : null;
          setCand({
            ...startCandidate(),
            kind: "res",
            name,
            learned: name,
            address: m.address,
            args: structuredClone(m.args ?? []),
            upArgs: structuredClone(m.upArgs ?? []),
            msgs: structuredClone(msgs),
          });
        }
      }),
      listenEvent<{ name?: string; ui?: boolean }>("midi-learn-skip", (p) => {
        setLearn((l) => (l.waiting ? { ...l, skip: { name: String(p?.name ?? ""), ui: !!p?.ui } } : l));
      }),
    ];
    return () => offs.forEach((o) => void o.then((off) => off()));
  }, []);
  const start = async () => {
    setLearn({ ...LEARN0, waiting: true });
    const a = await quiet(api.midiLearn(true));
    const list = (k: "ports" | "missing") => (Array.isArray(a?.[k]) ? a[k].map(String) : []);
    setLearn((l) => ({
      ...l,
      ports: list("ports").join(", "),
      missing: list("missing"),
      error: a?.error && !a?.mapped ? String(a.error) : "",
    }));
  };
  return { learn, mode, start };
}
