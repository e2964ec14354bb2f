// Putting a chosen candidate into the song document: into a swap (and its
// copies) or the pad's own list, with the pad's mode and name after it.
import type { ModeNote, Pad, PickerRequest, SongDoc, Target } from "../types";
import { cueModeKind, modeAfterTarget, targetPressKind, type CueMode } from "./kinds";
import { normalizeOscAddress, type PressKind } from "./recognize";

export type { ModeNote, PickerRequest };

export const newTargetId = () =>
  "t" + Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

// The record as the document stores it: every key of a target, nothing else.
export function storedTarget(c: Partial<Target>): Target {
  const t: Target = {
    id: c.id ?? "",
    kind: c.kind ?? "midi",
    name: c.name ?? "",
    args: structuredClone(c.args ?? []),
    upArgs: structuredClone(c.upArgs ?? []),
    host: (c.host ?? "").trim(),
    port: c.port ?? 0,
    key: c.key ?? "",
    msgs: structuredClone(c.msgs ?? []),
    learned: c.learned ?? "",
    ptype: c.ptype ?? "",
    piano: !!c.piano,
  };
  if (c.cueId != null) t.cueId = c.cueId;
  if (c.address != null) t.address = normalizeOscAddress(c.address);
  return t;
}

export const sameTarget = (a: Target, b: Target) =>
  a.kind === b.kind &&
  normalizeOscAddress(a.address) === normalizeOscAddress(b.address) &&
  (a.cueId ?? "") === (b.cueId ?? "") &&
  (a.learned ?? "") === (b.learned ?? "");

// The learn result's mode, when it names one a pad has.
function learnedPadMode(mode: string | null | undefined): string | null {
  if (mode === "trigger" || mode === "flash" || mode === "float") return mode;
  if (mode === "piano") return "flash";
  return null;
}

export const isDefaultPadName = (name: string | null | undefined) => !name || /^Pad \d+$/.test(name);

function put(list: readonly Target[], index: number | null, t: Target): Target[] {
  const out = [...list];
  if (index !== null && index >= 0 && index < out.length) out[index] = t;
  else out.push(t);
  return out;
}

export interface ApplyOptions {
  cues?: readonly CueMode[];
  learnMode?: string | null;
  newId?: () => string;
  now?: number;
}

export function applyCandidate(
  doc: SongDoc,
  req: PickerRequest,
  candidate: Partial<Target>,
  opts: ApplyOptions = {},
): { doc: SongDoc; modeNote: ModeNote | null } | null {
  const newId = opts.newId ?? newTargetId;
  const pad0 = doc.pads[req.pad];
  if (!pad0) return null;
  const inSwap = req.swap !== undefined && req.swap !== null;
  const swap0 = inSwap ? pad0.swaps?.[req.swap!] : undefined;
  if (inSwap && !swap0) return null;
  const list = inSwap ? (swap0!.targets ?? []) : (pad0.targets ?? []);
  const edited = req.target !== null ? list[req.target] : undefined;
  const c = storedTarget(candidate);
  if (edited && sameTarget(edited, c)) {
    c.id = edited.id;
    c.key = edited.key ?? "";
  } else {
    c.id = newId();
    c.key = "";
  }
  const wanted: PressKind =
    c.kind === "tc" ? cueModeKind(opts.cues?.find((q) => q.id === c.cueId)?.mode) : targetPressKind(c);
  const pads = [...doc.pads];
  if (inSwap) {
    const into = (pi: number, si: number, t: Target) => {
      const p = pads[pi];
      const sw = p?.swaps?.[si];
      if (!p || !sw) return;
      const swaps = [...p.swaps];
      swaps[si] = { ...sw, targets: put(sw.targets ?? [], req.target, t) };
      pads[pi] = { ...p, swaps };
    };
    into(req.pad, req.swap!, c);
    for (const a of req.also ?? []) into(a.pad, a.swap, { ...structuredClone(c), id: newId(), key: "" });
    return { doc: { ...doc, pads }, modeNote: null };
  }
  let targets: Target[];
  // A pad has one MIDI key: choosing "key only" again keeps the one it has.
  if (req.target === null && c.kind === "midi" && list.some((t) => t.kind === "midi")) targets = list;
  else if (req.target === null && list.length === 1 && list[0].kind === "midi" && c.kind !== "midi") targets = [c];
  else targets = put(list, req.target, c);
  const pad: Pad = { ...pad0, targets };
  const oldMode = pad0.mode || "trigger";
  const learned = c.msgs?.length ? learnedPadMode(opts.learnMode) : null;
  if (learned) pad.mode = learned;
  else if (c.kind !== "midi") pad.mode = modeAfterTarget(pad, wanted);
  if ((pad.mode || "trigger") !== "trigger" && !pad.flashMs) pad.flashMs = 120;
  if (isDefaultPadName(pad.name) && c.name) pad.name = c.name;
  pads[req.pad] = pad;
  const mode = pad.mode || "trigger";
  const modeNote = mode !== oldMode ? { pad: req.pad, mode, why: wanted, at: opts.now ?? Date.now() } : null;
  return { doc: { ...doc, pads }, modeNote };
}

// The tab a picker opens on: a learned target's is "learn", an edited one's
// its kind; a new one's "tc" when Tollix offers cues, else "res".
export function openingTab(edited: Target | null | undefined, tcHasCues: boolean): string {
  if (edited) {
    if (edited.msgs?.length || edited.learned) return "learn";
    return ["tc", "res", "osc", "midi"].includes(edited.kind) ? edited.kind : "osc";
  }
  return tcHasCues ? "tc" : "res";
}

// The target list a picker request edits, and the target in it.
export function requestTargets(doc: SongDoc | null | undefined, req: PickerRequest | null | undefined) {
  const pad = req ? doc?.pads?.[req.pad] : undefined;
  if (!pad || !req) return { pad: undefined, list: [] as Target[], edited: undefined };
  const list =
    req.swap !== undefined && req.swap !== null ? (pad.swaps?.[req.swap]?.targets ?? []) : (pad.targets ?? []);
  return { pad, list, edited: req.target !== null ? list[req.target] : undefined };
}
