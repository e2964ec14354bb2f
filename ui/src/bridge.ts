// The page's bridge to the native side: named commands, events and dialogs,
// over one WebSocket to the program's page server.

export type Unlisten = () => void;
type Listener = (payload: unknown) => void;
interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

const token = new URLSearchParams(location.hash.slice(1)).get("t") ?? "";
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<Listener>>();
let nextId = 1;
let socket: Promise<WebSocket> | null = null;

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

function connect(): Promise<WebSocket> {
  if (socket) return socket;
  socket = new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${location.host}/ws?t=${encodeURIComponent(token)}`);
    ws.binaryType = "arraybuffer";
    ws.onmessage = onMessage;
    ws.onopen = () => resolve(ws);
    ws.onclose = () => {
      socket = null;
      for (const p of pending.values()) p.reject("connection to Tavrik closed");
      pending.clear();
      reject("connection to Tavrik closed");
      // Events keep coming once the program is back.
      if (listeners.size) setTimeout(() => void connect().catch(() => {}), 500);
    };
  });
  return socket;
}

// Calls a named command. Resolves with its value (an ArrayBuffer for raw
// bytes) or rejects with the error text.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ws = await connect();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    ws.send(JSON.stringify({ id, cmd, args }));
  });
}

// Calls `cb` with the payload of every event named `event`.
export function listen<T = unknown>(event: string, cb: (payload: T) => void): Unlisten {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const l = cb as Listener;
  set.add(l);
  void connect().catch(() => {});
  return () => {
    set!.delete(l);
    if (!set!.size) listeners.delete(event);
  };
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

// File pickers answer null when cancelled (always, without a window).
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke("dialog:open", { ...options });
}

export function save(options: SaveOptions = {}): Promise<string | null> {
  return invoke("dialog:save", { ...options });
}

export function message(text: string, title?: string): Promise<null> {
  return invoke("dialog:message", { message: text, title });
}

export function ask(text: string, title?: string): Promise<boolean> {
  return invoke("dialog:confirm", { message: text, title });
}

// alert() shows a native message without waiting; confirm() becomes a
// promise of the user's answer.
window.alert = (m?: unknown) => {
  void message(String(m)).catch(() => {});
};
(window as unknown as { confirm: (m?: unknown) => Promise<boolean> }).confirm = (m?: unknown) => ask(String(m));
