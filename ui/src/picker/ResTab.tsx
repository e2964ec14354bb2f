// The Resolume tab of the picker: refresh and status, then the composition's
// browser with the open parameter lists, drawn only where it is in view.
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { api, quiet } from "../api";
import { useApp } from "../store";
import { useTexts } from "../texts";
import type { Target } from "../types";
import { KindBadge } from "../targets/Badges";
import { rangeText } from "../targets/kinds";
import { buildTree, paramDescription, shortParamName, withParamLists, type ListRow, type ParamEntry } from "./tree";
import { WindowedList } from "./Windowed";

export interface ResStatus {
  ok?: boolean;
  host?: string;
  port?: number;
  layers?: number;
  clips?: number;
  ms?: number;
  tempo?: number | null;
  error?: string;
  webOff?: boolean;
}

function statusText(st: ResStatus, nParams: number | undefined, t: ReturnType<typeof useTexts>): string {
  let s = `${st.host ?? ""}:${st.port ?? ""} · ${st.layers ?? 0} layers · ${st.clips ?? 0} clips`;
  if (nParams) s += " · " + t("tgt.nParams", { n: nParams });
  s += ` · ${st.ms ?? 0} ms`;
  if (typeof st.tempo === "number") s += ` · ${st.tempo.toFixed(2)} BPM`;
  return s;
}

type Lists = ReadonlyMap<string, ParamEntry[] | null>;

// The parameter lists of the open nodes, asked for when a node opens and
// asked again when the composition changes; a closed node forgets its list.
function useParamLists(open: ReadonlySet<string>, comp: unknown): Lists {
  const [lists, setLists] = useState<Lists>(() => new Map());
  const generation = useRef(0);
  useEffect(() => {
    generation.current++;
    setLists(new Map());
  }, [comp]);
  useEffect(() => {
    const missing = [...open].filter((n) => !lists.has(n));
    const gone = [...lists.keys()].filter((n) => !open.has(n));
    if (!missing.length && !gone.length) return;
    const next = new Map(lists);
    gone.forEach((n) => next.delete(n));
    missing.forEach((n) => next.set(n, null));
    setLists(next);
    const gen = generation.current;
    for (const node of missing)
      void quiet(api.resParams(node)).then((l) => {
        if (gen !== generation.current) return;
        setLists((m) => (m.has(node) ? new Map(m).set(node, Array.isArray(l) ? (l as ParamEntry[]) : []) : m));
      });
  }, [open, lists]);
  return lists;
}

export function ResTab(props: {
  search: string;
  cand: Target | null;
  status: ResStatus | null;
  reading: boolean;
  onRefresh: () => void;
  onAddress: (address: string, apply: boolean) => void;
  onParam: (e: ParamEntry, apply: boolean) => void;
}) {
  const t = useTexts();
  const comp = useApp((s) => s.comp);
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const lists = useParamLists(open, comp);
  const rows = withParamLists(buildTree(comp, props.search, t("tgt.opacity")), open, lists, props.search);
  const toggle = useCallback(
    (node: string) =>
      setOpen((o) => {
        const n = new Set(o);
        if (n.has(node)) n.delete(node);
        else n.add(node);
        return n;
      }),
    [],
  );
  const chosen = props.cand?.address?.toLowerCase() ?? "";
  // Stable handlers, so rows that did not change are not drawn again.
  const latest = useRef(props);
  latest.current = props;
  const onAddress = useCallback((a: string, apply: boolean) => latest.current.onAddress(a, apply), []);
  const onParam = useCallback((e: ParamEntry, apply: boolean) => latest.current.onParam(e, apply), []);
  const { status, reading } = props;
  return (
    <>
      <div className="ws-erow">
        <button data-testid="res-refresh" className="ws-btn" disabled={reading} onClick={props.onRefresh}>
          {reading ? "…" : "↻"} {t("tgt.resRefresh")}
        </button>
        {status?.ok ? (
          <span data-testid="res-status" className="ws-ok mono">
            {statusText(status, comp?.nParams, t)}
          </span>
        ) : (
          !reading && (
            <span data-testid="res-none" className="ws-warn">
              {t("tgt.resNone")}
              {status?.error ? ` (${status.error})` : ""}
            </span>
          )
        )}
      </div>
      {comp && (
        <>
          <p className="ws-note">{t("tgt.resHint")}</p>
          <WindowedList testid="res-tree" count={rows.length}>
            {(i) => {
              const r = rows[i];
              const address = rowAddress(r);
              const node = "node" in r ? r.node : "";
              return (
                <TreeLine
                  key={rowKey(r)}
                  r={r}
                  isOpen={open.has(node)}
                  toggle={toggle}
                  hl={!!address && chosen === address.toLowerCase()}
                  onAddress={onAddress}
                  onParam={onParam}
                />
              );
            }}
          </WindowedList>
        </>
      )}
    </>
  );
}

const rowAddress = (r: ListRow) => (r.row === "param" ? r.entry.param.address : "address" in r ? r.address : "");

function rowKey(r: ListRow): string {
  if (r.row === "param") return `param:${r.node}:${r.entry.param.address}:${r.entry.name}`;
  if (r.row === "paramNote") return "note:" + r.node;
  return r.row + ":" + (rowAddress(r) || ("node" in r ? r.node : ""));
}

type LineProps = {
  r: ListRow;
  isOpen: boolean;
  toggle: (node: string) => void;
  hl: boolean;
  onAddress: (address: string, apply: boolean) => void;
  onParam: (e: ParamEntry, apply: boolean) => void;
};

// The tree is built afresh on every key typed; a row whose fields are the same
// as before is not drawn again.
function sameLine(a: LineProps, b: LineProps): boolean {
  if (
    a.isOpen !== b.isOpen ||
    a.hl !== b.hl ||
    a.toggle !== b.toggle ||
    a.onAddress !== b.onAddress ||
    a.onParam !== b.onParam
  )
    return false;
  const x: Readonly<Record<string, unknown>> = a.r;
  const y: Readonly<Record<string, unknown>> = b.r;
  const keys = Object.keys(x);
  return (
    keys.length === Object.keys(y).length &&
    keys.every((k) => x[k] === y[k] || (k === "cut" && JSON.stringify(x[k]) === JSON.stringify(y[k])))
  );
}

const TreeLine = memo(function TreeLine(p: LineProps) {
  const t = useTexts();
  const { r } = p;
  const pick = (address: string) => ({
    onClick: () => p.onAddress(address, false),
    onDoubleClick: () => p.onAddress(address, true),
    className: "pk-row" + (p.hl ? " hl" : ""),
    "data-hl": p.hl ? "1" : undefined,
  });
  const node = (node: string, label: string) => (
    <div className="pk-row pk-node" data-testid="res-node" data-node={node} onClick={() => p.toggle(node)}>
      <span>{p.isOpen ? "▾" : "▸"}</span>
      <b>{label}</b>
      <span className="pk-addr mono">{node}</span>
    </div>
  );
  switch (r.row) {
    case "comp":
      return node(r.node, t("tgt.comp"));
    case "colTitle":
      return <div className="pk-title">{t("tgt.column")}</div>;
    case "col":
      return (
        <div data-testid="res-col" {...pick(r.address)}>
          <KindBadge kind="trigger" />
          <span>{"▥ " + r.name}</span>
          {r.connected && <span className="ws-tag">{t("tgt.playing")}</span>}
          <span className="pk-addr mono">{r.address}</span>
        </div>
      );
    case "group":
      return node(r.node, `${t("tgt.group")} ${r.index} · ${r.name}`);
    case "layer":
      return node(r.node, `Layer ${r.index} · ${r.name}`);
    case "opacity":
      return (
        <div data-testid="res-opacity" {...pick(r.address)} style={{ paddingLeft: 18 }}>
          <KindBadge kind="float" />
          <span>{"◐ " + t("tgt.opacity")}</span>
          <span className="pk-addr mono">{r.address}</span>
        </div>
      );
    case "fx":
      return (
        <div data-testid="res-fx" {...pick(r.address)} style={{ paddingLeft: 4 + r.depth * 14 }}>
          <KindBadge kind="piano" />
          <span>{"✨ " + r.name + " (" + t("tgt.fxOn") + (r.on ? " · " + t("tgt.fxIsOn") : "") + ")"}</span>
          <span
            data-testid="res-fx-params"
            className="ws-chip"
            onClick={(e) => {
              e.stopPropagation();
              p.toggle(r.node);
            }}
            onDoubleClick={(e) => e.stopPropagation()}
          >
            {(p.isOpen ? "▾ " : "▸ ") + t("tgt.params")}
          </span>
          <span className="pk-addr mono">{r.address}</span>
        </div>
      );
    case "clip":
      return (
        <div data-testid="res-clip" {...pick(r.address)} style={{ paddingLeft: 18 }}>
          <KindBadge kind={r.piano ? "piano" : "trigger"} title={t(r.piano ? "ptype.pianoClip" : "ptype.toggleClip")} />
          <span>{"▶ " + r.name}</span>
          {r.connected && <span className="ws-tag">{t("tgt.playing")}</span>}
          {r.piano && <span className="ws-tag">Piano</span>}
          {r.toggle && <span className="ws-tag">Toggle</span>}
          <span className="pk-addr mono">{r.address}</span>
        </div>
      );
    case "paramNote":
      return (
        <div className="pk-row pk-param ws-note" data-node={r.node}>
          {r.loading ? "…" : t("tgt.noParams")}
        </div>
      );
    case "param":
      return <ParamLine r={r} hl={p.hl} onParam={p.onParam} />;
  }
}, sameLine);

function ParamLine({
  r,
  hl,
  onParam,
}: {
  r: Extract<ListRow, { row: "param" }>;
  hl: boolean;
  onParam: (e: ParamEntry, apply: boolean) => void;
}) {
  const t = useTexts();
  const e = r.entry;
  const d = paramDescription(e.param);
  const desc = d.range ? rangeText(e.param) || "0 … 1" : t(d.key, d.values);
  return (
    <div
      data-testid="res-param"
      data-node={r.node}
      className={"pk-row pk-param" + (hl ? " hl" : "")}
      data-hl={hl ? "1" : undefined}
      onClick={() => onParam(e, false)}
      onDoubleClick={() => onParam(e, true)}
    >
      <KindBadge kind={e.kind} />
      <span>{r.cut ? shortParamName(e.name, r.cut) : e.name}</span>
      <span className="ws-note">{desc}</span>
      {e.param.guess ? <span title={t("oscid.warn.guess")}>?</span> : null}
      <span className="pk-addr mono">{e.param.address}</span>
    </div>
  );
}
