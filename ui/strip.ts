// The strip page: the taskbar meter and its bird band. It draws what the native side hands it,
// asks the shell to size the window, and talks to the popover page only through events.
import { emit, invoke, listen, loadAsset } from "./bridge";
import { patchChildren } from "./domPatch";
import { catchErrors } from "./errorCatch";
import { esc } from "./escape";
import { get, parseSettings } from "./settings/document";
import { setLanguage, t } from "./strings";
import { stripStartClick, stripStartHtml } from "./stripStart";
import {
  EDGE_BAND,
  FIT_CLASSES,
  ROOM_MIN_W,
  SCREEN_MARGIN,
  dropIndex,
  fitLadder,
  leastLeft,
  meterParts,
  roomOf,
  shiftOf,
  wantedMode,
  type BandMode,
  type StripItem,
} from "./stripMeter";
import { applyTheme, flipIcon, isDark, layoutIcon, topIcon } from "./theme";
import { pageBridgeEnv, webRoomBackend, assetFetch } from "./worlds/catsBackend";
import { Bridge, type Edge } from "./worlds/native";
import { StageScene, pageSceneEnv } from "./worlds/renderers/stageScene";
import { startStripHit } from "./worlds/stripHit";
import type { Rect } from "./worlds/stripHitMap";
import { createWorldStripRoom, type StripRoomEnv, type WorldStripRoom } from "./worlds/stripRoom";
import { pageEnv, WebRoom } from "./worlds/webroom/backend";
import { WORLD, bridgeFacts } from "./worlds/world";
import { initBillabong } from "./themes/billabong";
import { SIT_HEIGHT, applyWorld, normalLook, type Look } from "./themes/world";

const SCREEN_CHECK_MS = 500;
const REFITS_MS = [1500, 4000];
const DRAG_PX = 4;
const STRIP_CATS_KEY = "world.stripCats";
// Set once the room's offer of the birds was answered.
const ROOM_HINT_KEY = "world.roomHint";
// The developer switch that stops refits after a screen change.
const REFIT_OFF = false;

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const meter = $("#strip");
const itemsEl = $("#items");
const toolsEl = $("#tools");
const band = $("#strip-world");
const root = document.documentElement;

const state = {
  last: [] as StripItem[],
  pending: null as StripItem[] | null,
  least: null as number | null,
  vertical: false,
  stackedNow: false,
  roomTold: null as { width: number; screen: number } | null,
  lastLaid: null as { host: number; stacked: boolean; world: number; total: number } | null,
  worldHeight: 0,
  mode: null as BandMode | null,
  meterShown: true,
  panelShown: false,
  onTop: true,
  look: "classic" as Look,
  worldKnown: false,
  lastMoods: {} as { a?: string; b?: string; w?: string },
  told: { theme: false, onTop: false, world: false },
  fittedFor: -1,
  generation: 0,
  pressedGo: false,
};

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a page without storage forgets the answer
  }
}

function meterHidden(): boolean {
  return !state.meterShown || document.visibilityState !== "visible";
}

// ---- drawing ----

function draw(items: unknown): void {
  const list = Array.isArray(items) ? (items as StripItem[]) : [];
  if (drag?.moved || state.pressedGo) {
    state.pending = list;
    return;
  }
  state.pending = null;
  state.least = leastLeft(list);
  state.last = list;
  patchChildren(itemsEl, meterParts(list, state.stackedNow));
  meter.classList.toggle("hasgo", list.some((i) => !!stripStartHtml(i.start)));
  fit();
}

function showLook(): void {
  applyWorld(state.look, isDark(), "strip");
}

function drawPending(): void {
  if (state.pending) draw(state.pending);
}

function showFlip(): void {
  const set = (sel: string, icon: string, label: string, pressed?: boolean) => {
    const b = toolsEl.parentElement!.querySelector<HTMLButtonElement>(sel);
    if (!b) return;
    b.innerHTML = icon;
    b.title = label;
    b.setAttribute("aria-label", label);
    if (pressed !== undefined) b.setAttribute("aria-pressed", String(pressed));
  };
  set("[data-theme-flip]", flipIcon(), t("themeFlip"));
  set("[data-on-top]", topIcon(state.onTop), t(state.onTop ? "onTopOn" : "onTopOff"), state.onTop);
  set("[data-layout]", layoutIcon(state.stackedNow), t(state.stackedNow ? "stripRow" : "stripVertical"));
  set("[data-open]", "⌃", t(state.panelShown ? "stripHide" : "stripOpen"));
}

// ---- fitting ----

function fit(): void {
  const screen = { availWidth: window.screen.availWidth, availHeight: window.screen.availHeight };
  state.fittedFor = screen.availWidth;
  const measure = {
    apply: (classes: readonly string[]) => {
      meter.classList.remove(...FIT_CLASSES);
      meter.classList.add(...classes);
    },
    width: () => meter.getBoundingClientRect().width,
    height: () => meter.getBoundingClientRect().height,
  };
  meter.style.minWidth = "";
  for (const nm of itemsEl.querySelectorAll<HTMLElement>(".nm")) nm.style.width = "";
  const { stacked } = fitLadder(state.vertical, roomOf(screen, state.roomTold), screen, measure);
  if (stacked !== state.stackedNow) {
    state.stackedNow = stacked;
    showFlip();
    chooseBand();
    draw(state.last);
    return;
  }
  if (stacked) {
    if (state.mode === "room") meter.style.minWidth = `${ROOM_MIN_W}px`;
    const names = [...itemsEl.querySelectorAll<HTMLElement>(".nm")];
    const widest = Math.ceil(Math.max(0, ...names.map((n) => n.getBoundingClientRect().width)));
    for (const n of names) n.style.width = `${widest}px`;
    if (meter.getBoundingClientRect().height > screen.availHeight - SCREEN_MARGIN) meter.classList.add("tight");
    const first = itemsEl.querySelector<HTMLElement>(".it:not(.lead)");
    toolsEl.style.top = first ? `${Math.max(6, Math.round(first.offsetTop + (first.offsetHeight - 24) / 2))}px` : "";
  } else toolsEl.style.top = "";
  requestAnimationFrame(sendSize);
}

function sendSize(): void {
  const r = meter.getBoundingClientRect();
  const stacked = state.stackedNow;
  const host = stacked ? Math.max(36, Math.ceil(r.height) + 2) : 36;
  const room = state.mode === "room";
  // The band lies along the meter's top edge, whichever band it is and however the meter was laid.
  band.style.width = state.mode === "edge" || room ? `${r.width}px` : "";
  if (room && placed) {
    placed.setWidth(r.width);
    if (placed.height() !== state.worldHeight) setWorldHeight(placed.height());
  }
  const total = host + state.worldHeight;
  const now = { host, stacked, world: state.worldHeight, total };
  const shift = shiftOf(state.lastLaid, now);
  state.lastLaid = now;
  const width = Math.ceil(Math.max(r.width, meter.scrollWidth)) + 2;
  void invoke("strip_resize", { width, height: stacked || state.worldHeight > 0 ? total : null, shift }).catch(() => null);
  void invoke("strip_world", { height: room ? 0 : state.worldHeight }).catch(() => null);
}

function screenCheck(): void {
  if (REFIT_OFF || window.screen.availWidth === state.fittedFor) return;
  fit();
  for (const ms of REFITS_MS) setTimeout(fit, ms);
}

// ---- drag reorder ----

let drag: { el: HTMLElement; before: string; x: number; y: number; moved: boolean; pointer: number } | null = null;

const ids = () => [...itemsEl.querySelectorAll<HTMLElement>(".it[data-id]")].map((e) => e.dataset.id!);

function onDown(e: PointerEvent): void {
  if (e.button !== 0) return;
  const target = e.target as HTMLElement;
  if (target.closest("button.go")) {
    state.pressedGo = true;
    return;
  }
  const it = target.closest<HTMLElement>(".nm")?.closest<HTMLElement>(".it[data-id]");
  if (!it) return;
  drag = { el: it, before: ids().join("\n"), x: e.clientX, y: e.clientY, moved: false, pointer: e.pointerId };
  try {
    it.setPointerCapture(e.pointerId);
  } catch {
    // a synthetic pointer cannot be captured; the drag still follows the document
  }
}

function onMove(e: PointerEvent): void {
  if (!drag) return;
  if (!drag.moved) {
    if (Math.hypot(e.clientX - drag.x, e.clientY - drag.y) < DRAG_PX) return;
    drag.moved = true;
    drag.el.classList.add("dragging");
  }
  const others = [...itemsEl.querySelectorAll<HTMLElement>(".it[data-id]")].filter((el) => el !== drag!.el);
  const vert = state.stackedNow;
  const middles = others.map((el) => {
    const r = el.getBoundingClientRect();
    return vert ? r.top + r.height / 2 : r.left + r.width / 2;
  });
  const firstBefore = itemsEl.querySelector(".it[data-id]");
  const i = dropIndex(middles, vert ? e.clientY : e.clientX);
  const ref = others[i] ?? null;
  if (ref) itemsEl.insertBefore(drag.el, ref);
  else itemsEl.append(drag.el);
  if (vert && itemsEl.querySelector(".it[data-id]") !== firstBefore) fit();
}

function onUp(): void {
  if (state.pressedGo) {
    state.pressedGo = false;
    setTimeout(drawPending);
  }
  if (!drag) return;
  const d = drag;
  drag = null;
  d.el.classList.remove("dragging");
  const after = ids();
  if (d.moved && after.join("\n") !== d.before) {
    // The redraw that follows puts the patcher's records back in step with the new order.
    const byId = new Map(state.last.map((i) => [i.id, i]));
    const reordered = after.map((id) => byId.get(id)).filter((i): i is StripItem => !!i);
    state.last = [...reordered, ...state.last.filter((i) => !i.id || !after.includes(i.id))];
    itemsEl.replaceChildren();
    void invoke("strip_reorder", { ids: after }).catch(() => null);
  }
  draw(state.pending ?? state.last);
}

function onClick(e: MouseEvent): void {
  const target = e.target as HTMLElement;
  const b = target.closest<HTMLButtonElement>("button");
  if (!b) return;
  if (b.matches("[data-open]")) {
    void invoke("strip_open_panel")
      .catch(() => null)
      .finally(askPanel);
  } else if (stripStartClick(b, (name, payload) => void emit(name, payload).catch(() => null))) {
    // a start button: the popover starts, or shows why the last start failed
  } else if (b.matches("[data-theme-flip]")) void emit("theme-flip").catch(() => null);
  else if (b.matches("[data-on-top]")) void emit("on-top-flip").catch(() => null);
  else if (b.matches("[data-layout]")) void emit("layout-flip").catch(() => null);
}

function askPanel(): void {
  void invoke<boolean>("strip_panel_shown")
    .then((v) => {
      state.panelShown = v === true;
      showFlip();
    })
    .catch(() => null);
}

// ---- the bird band ----

const bridge = new Bridge(
  webRoomBackend(new WebRoom({ world: WORLD.id }, pageEnv(() => band, assetFetch))),
  bridgeFacts(),
  pageBridgeEnv(),
);
let room: WebRoom | null = null;
let stopHit: (() => void) | null = null;
// The room band is made once; a failed one leaves the edge band for the rest of the run.
let roomMaking: Promise<WorldStripRoom | null> | null = null;
let roomFailed = false;
let placed: WorldStripRoom | null = null;

const roomEnv: StripRoomEnv = {
  storage: { get: storageGet },
  loadJson: (path) => loadAsset(path, "json"),
  warn: (...args) => console.warn(...args),
  createElement: (tag) => document.createElement(tag),
  makeScene: (host, pack, base) => new StageScene(host, pack, base, pageSceneEnv()),
  watchStorage: (on) => {
    const heard = (e: StorageEvent) => on(e.key);
    window.addEventListener("storage", heard);
    return () => window.removeEventListener("storage", heard);
  },
};

function setWorldHeight(h: number): void {
  state.worldHeight = h;
  root.style.setProperty("--worldh", `${h}px`);
  document.body.classList.toggle("cats", h > 0);
}

// The perch line: the room's, or along the meter's top edge scaled to a bird's sitting height.
function meterEdge(): Edge | null {
  if (state.mode === "room" && placed) return placed.edgeOf();
  const r = meter.getBoundingClientRect();
  if (r.width <= 40) return null;
  return { left: r.left, top: r.top, width: r.width, scale: SIT_HEIGHT / r.width, band: r.top };
}

function leaveRoom(): void {
  showRoomNote(null);
  placed?.detach();
  placed = null;
}

// A line over the room: the offer of the birds the first time they come, or word that they are
// away when they could not start. It takes the pointer, so it joins the hit rectangles.
type RoomNote = "hint" | "away";
let note: HTMLElement | null = null;

function showRoomNote(kind: RoomNote | null): void {
  note?.remove();
  note = null;
  if (!kind || !placed) return;
  const el = document.createElement("div");
  el.className = "room-note";
  el.dataset.note = kind;
  el.innerHTML =
    kind === "hint"
      ? `<span>${esc(t("roomHint"))}</span><button type="button" data-room-try>${esc(t("roomHintTry"))}</button><button type="button" data-room-hide>${esc(t("roomHintHide"))}</button>`
      : `<span>${esc(t("roomCatsAway"))}</span><button type="button" data-room-back>${esc(t("roomCatsBack"))}</button>`;
  band.append(el);
  note = el;
}

function noteRects(): Rect[] {
  if (!note?.isConnected) return [];
  const r = note.getBoundingClientRect();
  return [{ x: r.left, y: r.top, w: r.width, h: r.height }];
}

function onRoomNote(e: MouseEvent): void {
  const b = (e.target as Element).closest("button");
  if (!b || !note?.contains(b)) return;
  if (b.hasAttribute("data-room-back")) {
    // Try the birds again: the band is chosen anew, its room kept.
    showRoomNote(null);
    state.mode = null;
    void chooseBand();
    return;
  }
  storageSet(ROOM_HINT_KEY, "1");
  showRoomNote(null);
  if (b.hasAttribute("data-room-hide")) {
    storageSet(STRIP_CATS_KEY, "0");
    void chooseBand();
  }
}

// The room band, made on the first call; null when it could not be made.
async function makeRoom(): Promise<WorldStripRoom | null> {
  roomMaking ??= createWorldStripRoom(meter.getBoundingClientRect().width, roomEnv).catch(() => null);
  const made = await roomMaking;
  if (!made) roomFailed = true;
  return made;
}

async function chooseBand(): Promise<void> {
  const want = wantedMode(state.worldKnown, storageGet(STRIP_CATS_KEY), state.stackedNow, roomFailed);
  if (want === null || want === state.mode) return;
  const generation = ++state.generation;
  state.mode = want;
  showRoomNote(null);
  stopHit?.();
  stopHit = null;
  await bridge.stopNative();
  if (generation !== state.generation) return;
  band.classList.toggle("room", want === "room");
  if (want !== "room") leaveRoom();
  if (want === "none") {
    setWorldHeight(0);
    fit();
    return;
  }
  if (want === "room") {
    const made = await makeRoom();
    if (generation !== state.generation) return;
    if (!made) {
      void chooseBand();
      return;
    }
    band.append(made.picture, made.birds);
    placed = made;
  }
  const birdsHost = placed?.birds ?? band;
  const drag = placed?.picture ?? band;
  room = new WebRoom({ world: WORLD.id }, pageEnv(() => birdsHost, assetFetch));
  bridge.setCatsBackend(webRoomBackend(room));
  setWorldHeight(placed ? placed.height() : EDGE_BAND);
  fit();
  const started = await bridge.startNative(() => state.lastMoods, { win: "strip", edge: meterEdge, shows: () => !meterHidden() });
  if (generation !== state.generation) return;
  if (!started) {
    // The room's picture stays without birds, saying so; the edge band goes.
    if (placed) {
      showRoomNote("away");
      stopHit = watchHits(noteRects, drag);
    } else setWorldHeight(0);
    fit();
    return;
  }
  const shown = room;
  if (placed && storageGet(ROOM_HINT_KEY) !== "1") showRoomNote("hint");
  stopHit = watchHits(() => [...shown.hitRects(), ...noteRects()], drag);
  window.dispatchEvent(new Event("resize"));
}

// Tells the shell where the band takes the pointer; over those places the room is no drag region.
function watchHits(rects: () => (Rect | null)[], drag: HTMLElement): () => void {
  return startStripHit(
    {
      rects,
      enter: () => drag.removeAttribute("data-drag-region"),
      leave: () => drag.setAttribute("data-drag-region", ""),
    },
    {
      send: (rects) => invoke("strip_world_hit", { rects }),
      listenHit: (handler) => {
        let off: (() => void) | null = null;
        let gone = false;
        void listen("strip-world-hit", handler).then((f) => (gone ? f() : (off = f)));
        return () => {
          gone = true;
          off?.();
        };
      },
      every: (ms, fn) => {
        const id = setInterval(fn, ms);
        return () => clearInterval(id);
      },
      target: root,
      log: (...args) => console.warn(...args),
    },
  );
}

function shownChanged(): void {
  bridge.step();
  void chooseBand();
}

// ---- start-up ----

catchErrors("strip");
setLanguage("auto");
root.dataset.animals = WORLD.id;
initBillabong("strip");
showLook();
void listen<{ a?: string; b?: string; w?: string }>("world-moods", (m) => {
  if (m && typeof m === "object") state.lastMoods = m;
});
void listen("strip-shown", (v) => {
  state.meterShown = v !== false;
  shownChanged();
});
document.addEventListener("visibilitychange", shownChanged);
void listen("strip-layout", (v) => {
  state.vertical = v === true;
  fit();
  showFlip();
});
void listen("strip-room", (v) => {
  if (typeof v === "number" && Number.isFinite(v)) {
    state.roomTold = { width: v, screen: window.screen.availWidth };
    fit();
  }
});
void invoke<boolean>("strip_layout_get")
  .then((v) => {
    if ((v === true) !== state.vertical) {
      state.vertical = v === true;
      fit();
      showFlip();
    }
  })
  .catch(() => null);
setInterval(screenCheck, SCREEN_CHECK_MS);
window.addEventListener("resize", screenCheck);

meter.addEventListener("pointerdown", onDown);
document.addEventListener("pointermove", onMove);
document.addEventListener("pointerup", onUp);
document.addEventListener("pointercancel", onUp);
meter.addEventListener("click", onClick);
band.addEventListener("click", onRoomNote);
showFlip();
askPanel();
window.addEventListener("focus", askPanel);
const openButton = $("[data-open]");
openButton.addEventListener("pointerenter", askPanel);
openButton.addEventListener("focus", askPanel);
void listen("panel-shown", (v) => {
  state.panelShown = v === true;
  showFlip();
});
matchMedia("(prefers-color-scheme: dark)").addEventListener?.("change", () => {
  showFlip();
  showLook();
});

void listen("world", (v) => {
  state.told.world = true;
  state.look = normalLook(v);
  showLook();
  state.worldKnown = true;
  void chooseBand();
});
void listen("theme", (v) => {
  state.told.theme = true;
  applyTheme(v);
  showFlip();
  showLook();
});
void listen("lang", (code) => {
  setLanguage(typeof code === "string" ? code : "auto");
  showFlip();
  if (note) showRoomNote(note.dataset.note as RoomNote);
});
void listen("on-top", (v) => {
  state.told.onTop = true;
  state.onTop = v === true;
  showFlip();
});
// settings_read answers the file's text, read as the popover reads it; a later event wins.
void invoke("settings_read")
  .then((text) => {
    const s = parseSettings(text);
    setLanguage(get<string>(s, "lang"));
    if (!state.told.theme) applyTheme(get(s, "theme"));
    if (!state.told.onTop) state.onTop = get<boolean>(s, "onTop");
    if (!state.told.world) state.look = normalLook(get(s, "world"));
  })
  .catch(() => null)
  .finally(() => {
    state.worldKnown = true;
    showFlip();
    showLook();
    void chooseBand();
  });

// Test builds: the real-app harness reads the band and its birds from outside.
const hooked = globalThis as { __aviaryTestHooks?: boolean; aviaryStrip?: unknown };
if (hooked.__aviaryTestHooks === true) {
  hooked.aviaryStrip = {
    mode: () => state.mode,
    moods: () => ({ ...state.lastMoods }),
    roomShown: () => placed !== null && placed.picture.isConnected,
    roomActive: () => placed !== null && state.mode === "room" && !meterHidden(),
    birds: () => room?.state() ?? null,
    hitRects: () => room?.hitRects() ?? [],
  };
}

void listen("strip-items", draw);
void invoke("strip_items").then(draw).catch(() => null);
