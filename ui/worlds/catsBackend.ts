// The two backends the bridge can drive, and the page services it runs on. The host backend
// forwards to the native engine commands (which answer unavailable on this platform); the web
// room backend drives the room inside the page.
import { emit, invoke, listen, loadAsset } from "../bridge";
import { ClipSound } from "./clipSound";
import { silentPurr } from "./purr";
import { SOUND_KEY, type Backend, type BridgeEnv, type Edge } from "./native";
import { pageEnv, WebRoom } from "./webroom/backend";
import type { Fetch } from "./webroom/load";

// The pointer still counts as over the stage this far below it.
const BELOW_STAGE_PX = 40;
export const SOUNDS_BASE = "worlds-sounds/";

export function hostBackend(): Backend {
  return {
    name: "host",
    start: (args) => invoke<{ ok: boolean; error?: string }>("cats_native_start", args),
    stop: (args) => invoke("cats_native_stop", args),
    intent: (args) => invoke<number>("cats_intent", args),
    stage: (args) => invoke("cats_stage", args),
    visible: (args) => invoke("cats_visible", args),
    state: (args) => invoke("cats_native_state", args),
    listen: (name, handler) => listen(name, handler),
  };
}

export function webRoomBackend(room: WebRoom): Backend {
  return {
    name: room.name,
    start: (args) => room.start(args),
    stop: () => room.stop(),
    intent: (args) => room.intent(args),
    stage: (args) => room.stage(args),
    visible: (args) => room.visible(args),
    state: () => room.state(),
    listen: (name, handler) => room.listen(name, handler),
  };
}

// The perch edge of the popover page: the world stage when it has a height, else the drag bar.
export function panelEdge(doc: Document = document): Edge | null {
  const stage = doc.querySelector<HTMLElement>("#world .w-native-room");
  const r = stage?.getBoundingClientRect();
  if (stage && r && r.height > 0) {
    const feet = Number(stage.dataset.feet);
    const bird = Number(stage.dataset.bird);
    if (r.width > 40 && feet > 0) {
      return { left: r.left, top: r.top + feet * r.height, width: r.width, scale: bird > 0 ? (bird * r.height) / r.width : 0, band: r.top };
    }
  }
  const grab = doc.querySelector<HTMLElement>(".grab")?.getBoundingClientRect();
  return grab && grab.width > 40 ? { left: grab.left, top: grab.top, width: grab.width, scale: 0 } : null;
}

type Subscription = [EventTarget, string, EventListener, AddEventListenerOptions?];

// Adds the listeners; answers the function that removes them all.
function subscribe(list: Subscription[]): () => void {
  for (const [target, type, fn, opts] of list) target.addEventListener(type, fn, opts);
  return () => {
    for (const [target, type, fn, opts] of list) target.removeEventListener(type, fn, opts);
  };
}

export function pageBridgeEnv(): BridgeEnv {
  const motion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
  return {
    now: () => Date.now(),
    random: Math.random,
    storage: {
      get: (k) => {
        try {
          return localStorage.getItem(k);
        } catch {
          return null;
        }
      },
      set: (k, v) => {
        try {
          localStorage.setItem(k, v);
        } catch {
          // Storage full or refused: the world carries on with what it holds in memory.
        }
      },
    },
    invoke: (cmd, args) => invoke(cmd, args),
    emit: (event, payload) => void emit(event, payload).catch(() => undefined),
    listenEvent: (event, handler) => {
      let off: (() => void) | null = null;
      let gone = false;
      void listen(event, handler).then((f) => (gone ? f() : (off = f)));
      return () => {
        gone = true;
        off?.();
      };
    },
    pageVisible: () => document.visibilityState === "visible",
    reducedMotion: () => !!motion?.matches,
    edge: () => panelEdge(),
    watchPage: (on) => {
      const input = () => on.input();
      const move = (e: PointerEvent) => {
        on.input();
        const r = document.querySelector<HTMLElement>("#world .w-native-room")?.getBoundingClientRect();
        if (r && r.width > 0 && e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom + BELOW_STAGE_PX) {
          on.pointer((e.clientX - r.left) / r.width);
        }
      };
      const step = () => on.step();
      const sync = () => on.sync();
      const storage = (e: StorageEvent) => {
        if (e.key === SOUND_KEY) on.sound();
      };
      const opts = { capture: true, passive: true };
      return subscribe([
        [document, "visibilitychange", step],
        [window, "resize", step],
        [window, "storage", storage as EventListener],
        [document, "scroll", sync, opts],
        [document, "pointerdown", input, opts],
        [document, "pointermove", move as EventListener, opts],
        [document, "keydown", input, opts],
        [document, "wheel", input, opts],
      ]);
    },
    makeClipSound: (enabled, seen) =>
      new ClipSound(SOUNDS_BASE, enabled, seen, {
        makeContext: () => new AudioContext(),
        now: () => performance.now() / 1000,
        fetch: async (url) => {
          const data = (await loadAsset(url, "arraybuffer")) as ArrayBuffer;
          return { ok: true, status: 200, arrayBuffer: async () => data };
        },
        onGesture: (handler) => {
          const opts = { capture: true };
          return subscribe([
            [document, "pointerdown", handler, opts],
            [document, "keydown", handler, opts],
          ]);
        },
      }),
    makePurr: silentPurr,
    log: (...args) => console.warn(...args),
  };
}

// Our assets over the page's asset reader, in the shape the room loader fetches with.
export const assetFetch: Fetch = async (url) => {
  try {
    const doc = await loadAsset(url, "json");
    return { ok: true, status: 200, json: async () => doc };
  } catch (e) {
    const status = Number(/status (\d+)/.exec(e instanceof Error ? e.message : "")?.[1] ?? 404);
    return { ok: false, status, json: async () => null };
  }
};

// The popover page's room, whose layer lies in the world stage.
export function panelRoom(world: string): WebRoom {
  return new WebRoom({ world }, pageEnv(() => document.querySelector<HTMLElement>("#world .w-native-room"), assetFetch));
}
