// The page's bridge to the native side: named commands, events and host calls
// (dialogs, window), over one WebSocket to the program's page server.
// The page is hosted when its address carries the program's token; otherwise
// (a plain browser, the development server) every command answers null, no
// event arrives, and the page still renders.
import { CLOSED } from "./texts/failures";

export { CLOSED };

export type Unlisten = () => void;
type Listener = (payload: unknown) => void;
interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function addressParam(name: string): string {
  if (typeof location === "undefined") return "";
  return new URLSearchParams(location.hash.slice(1)).get(name) ?? "";
}

const token = addressParam("t");
// The window's page has an origin of its own and is told the server's port.
const serverHost = () =>
  typeof location !== "undefined" && location.protocol === "tavrik:" ? `127.0.0.1:${addressParam("p")}` : location.host;
export const hosted = token !== "";

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<Listener>>();
let nextId = 1;
let socket: Promise<WebSocket> | null = null;
let everOpen = false;
// The socket that was open has closed and no new one has opened yet.
let lost = false;
const RECONNECT_MS = 500;
let faultHandler: (fault: string) => void = () => {};

// Called with "noToken" when the program refuses the page's token (or the page
// came from the program without one), "lost" when the open connection ends,
// and "" when it is back.
export function onBridgeFault(cb: (fault: string) => void): void {
  faultHandler = cb;
}

function deliver(event: string, payload: unknown) {
  for (const cb of [...(listeners.get(event) ?? [])]) {
    try {
      cb(payload);
    } catch (e) {
      console.error(e);
    }
  }
}

function onMessage(ev: MessageEvent) {
  if (typeof ev.data !== "string") {
    // Raw bytes: 8-byte little-endian call id, then the body.
    const buf = ev.data as ArrayBuffer;
    const id = Number(new DataView(buf).getBigUint64(0, true));
    const p = pending.get(id);
    pending.delete(id);
    p?.resolve(buf.slice(8));
    return;
  }
  const msg = JSON.parse(ev.data);
  if (typeof msg.ev === "string") {
    deliver(msg.ev, msg.p);
    return;
  }
  const p = pending.get(msg.id);
  if (!p) return;
  pending.delete(msg.id);
  if ("err" in msg) p.reject(msg.err);
  else p.resolve(msg.ok);
}

// Whether the page came from the program's page server (it names itself in
// every answer). A page of the program that cannot connect lacks its token.
export async function servedByProgram(): Promise<boolean> {
  try {
    const r = await fetch("/", { method: "HEAD", cache: "no-store" });
    return r.headers.get("server") === "Tavrik";
  } catch {
    return false;
  }
}

function connect(): Promise<WebSocket> {
  if (socket) return socket;
  socket = new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${serverHost()}/ws?t=${encodeURIComponent(token)}`);
    ws.binaryType = "arraybuffer";
    ws.onmessage = onMessage;
    ws.onopen = () => {
      if (lost) faultHandler("");
      everOpen = true;
      lost = false;
      resolve(ws);
    };
    ws.onclose = () => {
      socket = null;
      for (const p of pending.values()) p.reject(CLOSED);
      pending.clear();
      reject(CLOSED);
      if (!everOpen) {
        void servedByProgram().then((ours) => ours && faultHandler("noToken"));
        return;
      }
      if (!lost) {
        lost = true;
        faultHandler("lost");
      }
      // Events keep coming once the program is back.
      if (listeners.size) setTimeout(() => void connect().catch(() => {}), RECONNECT_MS);
    };
  });
  return socket;
}

async function send<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const ws = await connect();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    ws.send(JSON.stringify({ id, cmd, args }));
  });
}

// Calls the native command `name`. Resolves with its JSON answer (an
// ArrayBuffer for raw bytes) or rejects with the error text; unhosted, null.
export function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T | null> {
  if (!hosted) return Promise.resolve(null);
  return send<T>(name, args);
}

// Calls `cb` with the payload of every event `name`; resolves to the
// unsubscribe function.
export function listenEvent<T = unknown>(name: string, cb: (payload: T) => void): Promise<Unlisten> {
  if (!hosted) return Promise.resolve(() => {});
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const l = cb as Listener;
  set.add(l);
  void connect().catch(() => {});
  return Promise.resolve(() => {
    set!.delete(l);
    if (!set!.size) listeners.delete(name);
  });
}

// At start, unhosted: a page that the program served without a token says so.
export function checkUnhosted(): void {
  if (hosted || typeof location === "undefined" || !location.protocol.startsWith("http")) return;
  void servedByProgram().then((ours) => ours && faultHandler("noToken"));
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

// Host calls: the program's dialogs and window. Headless or unhosted they
// answer null (a dialog: nothing chosen).
export const host = {
  open: (o: { title?: string; multiple?: boolean; defaultPath?: string; filters?: FileFilter[] }) =>
    invokeCommand<string | string[] | null>("dialog:open", { ...o }),
  save: (o: { defaultPath?: string; filters?: FileFilter[] }) => invokeCommand<string | null>("dialog:save", { ...o }),
  // {w, h} in logical px and the scale factor; null without a window.
  windowSize: () => invokeCommand<{ w: number; h: number; scale: number } | null>("window:size"),
  setZoom: (zoom: number) => invokeCommand<boolean | null>("window:zoom", { zoom }),
};

declare global {
  interface Window {
    tavrikBridge?: { invoke: typeof invokeCommand; listen: typeof listenEvent; host: typeof host };
  }
}
// Automation hook for tests and scripts.
if (typeof window !== "undefined") window.tavrikBridge = { invoke: invokeCommand, listen: listenEvent, host };
