// The rows of the Resolume composition browser, with the search's rules, and
// the Tollix cue list.
import type { TextKey } from "../texts";
import { ptypeKey } from "../texts/options";
import type { CompClip, CompColumn, CompFx, CompGroup, CompLayer, Composition } from "../types";
export type { CompClip, CompColumn, CompFx, CompGroup, CompLayer, Composition };

export type TreeRow =
  | { row: "comp"; node: string }
  | { row: "fx"; address: string; node: string; name: string; on: boolean; depth: number }
  | { row: "colTitle" }
  | { row: "col"; address: string; name: string; connected: boolean }
  | { row: "group"; node: string; index: number; name: string }
  | { row: "layer"; node: string; index: number; name: string }
  | { row: "opacity"; address: string; depth: number }
  | { row: "clip"; address: string; name: string; connected: boolean; piano: boolean; toggle: boolean };

const L = "/composition/layers/";

export const clipAddress = (l: number, c: number) => `${L}${l}/clips/${c}/connect`;
export const columnAddress = (c: number) => `/composition/columns/${c}/connect`;
export const opacityAddress = (l: number) => `${L}${l}/video/opacity`;
export const layerFxAddress = (l: number, f: string) => `${L}${l}/video/effects/${f}/bypassed`;
export const compFxAddress = (f: string) => `/composition/video/effects/${f}/bypassed`;
export const groupFxAddress = (g: number, f: string) => `/composition/groups/${g}/video/effects/${f}/bypassed`;

// The node whose parameters an effect's row opens: its address without the bypass.
const fxNode = (address: string) => address.replace(/\/bypassed$/, "");

// `opacityName` is the opacity row's text, so the search finds it by what it shows.
export function buildTree(comp: Composition | null | undefined, search: string, opacityName = "opacity"): TreeRow[] {
  if (!comp) return [];
  const q = search.trim().toLowerCase();
  const has = (name: string | undefined) => !q || (name ?? "").toLowerCase().includes(q);
  const rows: TreeRow[] = [{ row: "comp", node: "/composition" }];
  const fx = (f: CompFx, address: string, depth: number): TreeRow => ({
    row: "fx",
    address,
    node: fxNode(address),
    name: f.name,
    on: f.bypassed === false,
    depth,
  });
  for (const f of comp.effects ?? []) if (has(f.name)) rows.push(fx(f, compFxAddress(f.osc), 0));
  const cols = comp.columns ?? [];
  if (cols.length) {
    rows.push({ row: "colTitle" });
    for (const c of cols)
      if (has(c.name))
        rows.push({ row: "col", address: columnAddress(c.index), name: c.name, connected: !!c.connected });
  }
  for (const g of comp.groups ?? []) {
    rows.push({ row: "group", node: `/composition/groups/${g.index}`, index: g.index, name: g.name });
    const all = has(g.name);
    for (const f of g.effects ?? []) if (all || has(f.name)) rows.push(fx(f, groupFxAddress(g.index, f.osc), 1));
  }
  const layers = [...(comp.layers ?? [])].reverse();
  for (const l of layers) {
    const all = has(l.name);
    const effects = (l.effects ?? []).filter((f) => all || has(f.name));
    const clips = (l.clips ?? []).filter((c) => !c.empty && (all || has(c.name)));
    const opacity = all || has(opacityName);
    if (q && !all && !effects.length && !clips.length) continue;
    rows.push({ row: "layer", node: `${L}${l.index}`, index: l.index, name: l.name });
    if (opacity) rows.push({ row: "opacity", address: opacityAddress(l.index), depth: 1 });
    for (const f of effects) rows.push(fx(f, layerFxAddress(l.index, f.osc), 1));
    for (const c of clips)
      rows.push({
        row: "clip",
        address: clipAddress(l.index, c.index),
        name: c.name,
        connected: !!c.connected,
        piano: !!c.piano,
        toggle: !!c.toggle,
      });
  }
  return rows;
}

// ---- parameter lists ----

export interface ParamEntry {
  name: string;
  kind: string;
  param: { address: string; ptype?: string; [k: string]: unknown };
  [k: string]: unknown;
}

// A node's parameter names repeat the node's own: a layer or group drops its
// first two parts, an effect everything up to its own name.
export function shortParamName(name: string, cut: ParamCut): string {
  const parts = name.split(" · ");
  if ("drop" in cut) return parts.length > cut.drop ? parts.slice(cut.drop).join(" · ") : name;
  const i = parts.findIndex((p) => p.toLowerCase() === cut.after.toLowerCase());
  return i >= 0 && i < parts.length - 1 ? parts.slice(i + 1).join(" · ") : name;
}

export function visibleParams(list: readonly ParamEntry[] | null | undefined, search: string): ParamEntry[] {
  const q = search.trim().toLowerCase();
  return (list ?? []).filter((e) => {
    const p = e.param?.ptype;
    if (p === "state" || p === "text") return false;
    return !q || `${e.name} ${e.param?.address ?? ""}`.toLowerCase().includes(q);
  });
}

// The description of a parameter row, as a text key and its values.
export function paramDescription(
  p: ParamEntry["param"],
): { key: ""; range: true } | { key: TextKey; values?: Record<string, string | number>; range?: undefined } {
  const ptype = (p.ptype as string) || "unknown";
  if (ptype === "range") return { key: "", range: true };
  if (ptype === "choice") {
    const n = Array.isArray(p.options) ? p.options.length : 0;
    return n ? { key: "ptype.choiceN", values: { n } } : { key: "ptype.choice" };
  }
  if (ptype === "bool") return { key: "ptype.bool" };
  if (ptype === "event") return { key: p.piano ? "ptype.pianoClip" : p.toggle ? "ptype.toggleClip" : "ptype.event" };
  return { key: ptypeKey(ptype) };
}

// ---- the browser's rows with the open parameter lists ----

export type ParamCut = { drop: number } | { after: string };

export type ListRow =
  | TreeRow
  | { row: "param"; node: string; entry: ParamEntry; cut: ParamCut | null }
  | { row: "paramNote"; node: string; loading: boolean };

// The node a row opens, and how its parameter names are shortened.
function opens(r: TreeRow): { node: string; cut: ParamCut | null } | null {
  switch (r.row) {
    case "comp":
      return { node: r.node, cut: null };
    case "group":
    case "layer":
      return { node: r.node, cut: { drop: 2 } };
    case "fx":
      return { node: r.node, cut: { after: r.name } };
    default:
      return null;
  }
}

// Puts each open node's parameters (or a line saying they are coming, or that
// there are none) right under its row, so the list is one run of equal rows.
// `lists` holds null while a node's list is being asked for.
export function withParamLists(
  rows: readonly TreeRow[],
  open: ReadonlySet<string>,
  lists: ReadonlyMap<string, readonly ParamEntry[] | null>,
  search: string,
): ListRow[] {
  const out: ListRow[] = [];
  for (const r of rows) {
    out.push(r);
    const o = opens(r);
    if (!o || !open.has(o.node)) continue;
    const list = lists.get(o.node);
    if (!list) {
      out.push({ row: "paramNote", node: o.node, loading: true });
      continue;
    }
    const shown = visibleParams(list, search);
    if (!shown.length) out.push({ row: "paramNote", node: o.node, loading: false });
    for (const entry of shown) out.push({ row: "param", node: o.node, entry, cut: o.cut });
  }
  return out;
}

// ---- Tollix cues ----

export interface CueRow {
  id: string;
  name: string;
  address?: string | null;
  folderId?: string | null;
}

export function visibleCues<T extends CueRow>(
  cues: readonly T[] | null | undefined,
  search: string,
  folder: unknown,
): T[] {
  const q = search.trim().toLowerCase();
  const inFolder = (c: T) => folder != null && c.folderId === folder;
  return (cues ?? [])
    .filter((c) => !q || `${c.name ?? ""} ${c.address ?? ""}`.toLowerCase().includes(q))
    .sort((a, b) => Number(inFolder(b)) - Number(inFolder(a)) || (a.name ?? "").localeCompare(b.name ?? ""));
}
