// The one door from the pages to the native side. Nothing else touches qt.webChannelTransport or
// QWebChannel: pages call `invoke` and `listen` (and `emit` for page-to-page events).
//
// The native object "aviary" on the page's web channel has:
//   invoke(id, name, argsJson) -> '{"done":true,"ok":bool,"body":value}' or '{"done":false}'
//   answered(id, ok, answerJson)   a later answer for an invoke that returned done: false
//   event(name, payloadJson)       an event for this window
// Synchronous commands answer within invoke itself; asynchronous ones answer later with the same
// id, so the user-interface thread never waits for native work.

/** A command's rejection: the native error text, unchanged. */
export class CommandError extends Error {
  constructor(readonly command: string, message: string) {
    super(message);
    this.name = "CommandError";
  }
}

type Answer = { done: false } | { done: true; ok: boolean; body: unknown };

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

interface NativeBridge {
  invoke(id: number, name: string, argsJson: string, callback: (answerJson: string) => void): void;
  answered: Signal<[id: number, ok: boolean, answerJson: string]>;
  event: Signal<[name: string, payloadJson: string]>;
}

interface Channel {
  objects: { aviary: NativeBridge };
}

// Put in place by the shell before any page script runs.
declare const QWebChannel: new (transport: unknown, ready: (channel: Channel) => void) => Channel;
declare const qt: { webChannelTransport: unknown };

type Pending = { name: string; resolve: (v: unknown) => void; reject: (e: Error) => void };
type Listener = (payload: unknown) => void;

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<Listener>>();
let nextId = 1;
let native: Promise<NativeBridge> | null = null;

function connect(): Promise<NativeBridge> {
  if (!native) {
    native = new Promise((resolve) => {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const bridge = channel.objects.aviary;
        bridge.answered.connect((id, _ok, answerJson) => settle(id, answerJson));
        bridge.event.connect((name, payloadJson) => deliver(name, JSON.parse(payloadJson)));
        resolve(bridge);
      });
    });
  }
  return native;
}

function settle(id: number, answerJson: string): void {
  const call = pending.get(id);
  if (!call) return;
  const answer = JSON.parse(answerJson) as Answer;
  if (!answer.done) return;
  pending.delete(id);
  if (answer.ok) call.resolve(answer.body);
  else call.reject(new CommandError(call.name, String(answer.body)));
}

function deliver(name: string, payload: unknown): void {
  for (const listener of listeners.get(name) ?? []) {
    try {
      listener(payload);
    } catch (e) {
      // One page module's fault must not keep the event from the others.
      setTimeout(() => {
        throw e;
      });
    }
  }
}

/**
 * Calls a native command by name. Resolves with its JSON reply (null for commands without a
 * result) or rejects with a CommandError carrying the native text, such as
 * "Command nope not found".
 */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = await connect();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { name, resolve: resolve as (v: unknown) => void, reject });
    bridge.invoke(id, name, JSON.stringify(args), (answerJson) => settle(id, answerJson));
  });
}

/**
 * Listens to a native or page event. Resolves, once the channel is up, with the function that
 * stops listening; events sent before then are not seen.
 */
export async function listen<T = unknown>(name: string, listener: (payload: T) => void): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry = listener as Listener;
  set.add(entry);
  await connect();
  return () => {
    set.delete(entry);
  };
}

/**
 * Sends an event to every window (this one included), or to the one window with `target` as its
 * label ("popover", "strip"), through the shell.
 */
export function emit(name: string, payload: unknown = null, target?: string): Promise<void> {
  return invoke("page_event", { name, payload, target: target ?? null });
}

// The app harness drives the pages from outside (tests/shell/harness); it reaches the native
// side through this module too, never through a second channel client. Only test builds of the
// shell say so, before the page runs.
const hooked = globalThis as { __aviaryTestHooks?: boolean; aviaryBridge?: unknown };
if (hooked.__aviaryTestHooks === true) hooked.aviaryBridge = { invoke, listen, emit };

/** Our own assets by path: fetch() is refused on the app's scheme, so this reads over XHR. */
export function loadAsset(path: string, type: "json" | "text" | "arraybuffer" = "text"): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", path);
    xhr.responseType = type;
    xhr.onload = () =>
      xhr.status === 200 || xhr.status === 0
        ? resolve(xhr.response)
        : reject(new Error(`${path}: status ${xhr.status}`));
    xhr.onerror = () => reject(new Error(`${path}: not loaded`));
    xhr.send();
  });
}
