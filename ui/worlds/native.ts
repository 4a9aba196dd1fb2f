// The world engine bridge: starts an engine behind a backend, tells it the perch and whether it is
// seen, and steers the birds once a second with intents: mood, greeting, naps and sidesteps.
import { dayOf, direct, loadMemory, type DirectorMemory } from "./director";
import type { Behaviour } from "./catalogues/types";
import type { Mood } from "./engine";
import { napStep, newNaps, type AwayBouts, type Naps } from "./naps";
import { eventNameOf } from "./webroom/backend";

export const STEP_MS = 1000;
const IDLE_POLL_MS = 2000;
export const SLEEP_AFTER_S = 60;
export const CLICK_AWAKE_MS = 180_000;
const STEP_GAP_MS: [number, number] = [90_000, 240_000];
const POINTER_FRESH_MS = 8000;
const GREET_AGAIN_MS = 4 * 3_600_000;
const SOUND_CLAIM_MS = 10_000;
const EVENTS_KEPT = 100;
const SEEN_STEP_MAX_MS = 2000;

export const NATIVE_DIRECTOR_KEY = "world.native.director";
export const GREET_KEY = "world.native.greetAt";
export const SLEEP_AFTER_KEY = "world.native.sleepAfterS";
export const DIRECTOR_SLEEP_KEY = "world.director.sleepAfterS";
export const SOUND_KEY = "world.sound";

// The bridge's own catalogue: its plays only mark it busy.
export const BRIDGE_CATALOGUE: Behaviour[] = [
  { id: "native-look-a", tier: "small", actors: ["a"], seconds: 6 },
  { id: "native-look-b", tier: "small", actors: ["b"], seconds: 6 },
];

const MOOD_ORDER = ["ready", "normal", "low", "critical", "empty"];
const LOW_MOODS = new Set(["low", "critical", "empty"]);
const CALM_MOODS = new Set(["ready", "normal"]);

export function worstMood(moods: readonly string[]): string {
  let worst = -1;
  for (const m of moods) worst = Math.max(worst, MOOD_ORDER.indexOf(m));
  return worst < 0 ? "unknown" : MOOD_ORDER[worst]!;
}

export interface Backend {
  name: string;
  start(args: { cats: null; win?: string }): Promise<{ ok: boolean; error?: string }>;
  stop(args: { win?: string }): Promise<unknown>;
  intent(args: { cat: string; intent: string; win?: string }): Promise<number>;
  stage(args: { left: number; top: number; width: number; scale: number; win?: string }): Promise<unknown>;
  visible(args: { visible: boolean; win?: string }): Promise<unknown>;
  state(args: { win?: string }): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): (() => void) | Promise<() => void>;
}

export interface Surface {
  win: string;
  edge(): Edge | null;
  shows(): boolean;
}

export interface Edge {
  left: number;
  top: number;
  width: number;
  scale: number;
  // The popover's click-through band: the top of the stage, in page pixels.
  band?: number;
}

export interface SoundPlayer {
  start?(bird: string, clip: string, frame: number): unknown;
  setEnabled(on: boolean): void;
  setSeen(seen: boolean): void;
  reset(): void;
}

export interface Purr extends SoundPlayer {
  event(e: Record<string, unknown>): void;
}

export interface BridgeEnv {
  // Wall clock in milliseconds.
  now(): number;
  random(): number;
  storage: { get(key: string): string | null; set(key: string, value: string): void };
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload: unknown): void;
  listenEvent(event: string, handler: (payload: unknown) => void): () => void;
  pageVisible(): boolean;
  reducedMotion(): boolean;
  // The perch edge of the popover page, from its stage or drag bar.
  edge(): Edge | null;
  // The pointer's share of the stage width while over the stage (or just below it), else null.
  // Also reports a change of the sound switch made in another window.
  watchPage(on: { step(): void; sync(): void; input(): void; pointer(share: number): void; sound(): void }): () => void;
  makeClipSound(enabled: boolean, seen: boolean): SoundPlayer | null;
  makePurr(enabled: boolean, seen: boolean): Purr;
  log(...args: unknown[]): void;
}

export interface WorldFacts {
  actors: { a: string; b: string };
  greetingActor: string;
  hasSounds: boolean;
  awayBouts: AwayBouts | null;
}

export type Moods = () => { a?: string; b?: string; w?: string };

type SleepAsk = "none" | "asleep" | "awake";

// The birds that can step, from the engine's state: each brain lists its sidestep clips. Null
// when the state lists none, as an engine that does not say.
async function stepperList(backend: Backend, win: { win?: string }): Promise<Set<string> | null> {
  let state: unknown;
  try {
    state = await backend.state(win);
  } catch {
    return null;
  }
  const brains = (state as { stats?: { brains?: unknown } } | null)?.stats?.brains;
  if (!Array.isArray(brains)) return null;
  const told = brains.filter((b): b is { cat: string; sidesteps: unknown[] } => typeof b?.cat === "string" && Array.isArray(b?.sidesteps));
  return told.length ? new Set(told.filter((b) => b.sidesteps.length > 0).map((b) => b.cat)) : null;
}

export class Bridge {
  private backend: Backend;
  running = false;
  private generation = 0;
  private surface: Surface | null = null;
  private moods: Moods = () => ({});
  private memory: DirectorMemory | null = null;
  private busyUntil = 0;
  private sentMoods: Record<string, string> = {};
  private wasSeen = false;
  private stepClock = { dueAt: 0, seenMs: 0, lastAt: 0 };
  private naps: Naps = newNaps();
  private napLastAt = 0;
  private sleepAsked: Record<"a" | "b", SleepAsk> = { a: "none", b: "none" };
  private clickAwake: Record<string, number> = {};
  private pointer: { share: number; at: number } | null = null;
  private lastStage = "";
  private lastVisible: boolean | null = null;
  private lastBand: number | null = null;
  private idle = { seconds: 0, readAt: 0, nextPoll: 0 };
  private motion: "still" | "live" | null = null;
  private soundClaim: { value: string; at: number } | null = null;
  private stripClaims = false;
  private interval: ReturnType<typeof setInterval> | null = null;
  private unlisten: (() => void) | null = null;
  private unwatch: (() => void) | null = null;
  private unlistenSound: (() => void) | null = null;
  private clipSound: SoundPlayer | null = null;
  private purr: Purr | null = null;
  private lastPointerAt = 0;
  // The birds with sidestep clips, as the engine reports them; null: both, as it says nothing.
  private steppers: Set<string> | null = null;
  events: Record<string, unknown>[] = [];
  poses: Record<string, string> = {};

  constructor(backend: Backend, private readonly world: WorldFacts, private readonly env: BridgeEnv) {
    this.backend = backend;
  }

  setCatsBackend(backend: Backend): boolean {
    if (this.running) return false;
    this.backend = backend;
    return true;
  }
  catsBackendName(): string {
    return this.backend.name;
  }

  private get win(): { win?: string } {
    return this.surface ? { win: this.surface.win } : {};
  }

  private soundOn(): boolean {
    return this.env.storage.get(SOUND_KEY) === "1";
  }

  async startNative(moods: Moods, surface: Surface | null = null): Promise<boolean> {
    if (this.running) return true;
    const generation = ++this.generation;
    this.surface = surface;
    // A start that a stop overtook stops what it started: by then another backend may be set.
    const backend = this.backend;
    const win = this.win;
    let answer: { ok: boolean; error?: string };
    try {
      answer = await backend.start({ cats: null, ...win });
    } catch (e) {
      answer = { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
    if (generation !== this.generation) {
      if (answer.ok) void backend.stop(win).catch(() => undefined);
      return false;
    }
    if (!answer.ok) {
      this.env.log("native cats:", answer.error);
      return false;
    }
    const seen = this.seen();
    const on = this.soundOn();
    this.purr = this.env.makePurr(on && (!!surface || !this.stripClaims), seen);
    this.clipSound = this.world.hasSounds && !surface ? this.env.makeClipSound(on, seen) : null;
    this.sentMoods = {};
    this.moods = moods;
    // Until the shell answers, the user counts as just active.
    this.idle = { seconds: 0, readAt: this.env.now(), nextPoll: 0 };
    this.memory = loadMemory(this.env.storage.get(this.directorKey()), this.env.now(), this.env.random);
    this.steppers = await stepperList(backend, win);
    const unlisten = await backend.listen(eventNameOf(surface?.win), (e) => this.onEvent(e as Record<string, unknown>));
    if (generation !== this.generation) {
      unlisten();
      void backend.stop(win).catch(() => undefined);
      return false;
    }
    this.unlisten = unlisten;
    if (!surface) this.unlistenSound = this.env.listenEvent("cats-sound", (p) => this.onSoundClaim(p));
    this.running = true;
    this.unwatch = this.env.watchPage({
      step: () => this.step(),
      sync: () => this.syncGeometry(),
      input: () => this.onInput(),
      pointer: (share) => (this.pointer = { share, at: this.env.now() }),
      sound: () => this.applySound(),
    });
    this.step();
    return true;
  }

  async stopNative(): Promise<void> {
    this.generation++;
    if (!this.running) return;
    this.running = false;
    if (this.interval !== null) clearInterval(this.interval);
    this.interval = null;
    this.unlisten?.();
    this.unwatch?.();
    this.unlistenSound?.();
    this.unlisten = this.unwatch = this.unlistenSound = null;
    try {
      await this.backend.stop(this.win);
    } catch {
      // A failing stop leaves nothing of ours running.
    }
    if (this.surface) this.claimSound("panel", true);
    this.purr?.reset();
    this.clipSound?.reset();
    this.purr = this.clipSound = null;
    this.sentMoods = {};
    this.lastStage = "";
    this.lastVisible = null;
    this.lastBand = null;
    this.motion = null;
    this.sleepAsked = { a: "none", b: "none" };
  }

  setNativeSound(on: boolean): void {
    this.env.storage.set(SOUND_KEY, on ? "1" : "0");
    this.applySound();
  }

  // Picks up a sound switch made here or in another window.
  applySound(): void {
    const on = this.soundOn();
    this.purr?.setEnabled(on && (!!this.surface || !this.stripClaims));
    this.clipSound?.setEnabled(on && !this.surface);
  }

  private onSoundClaim(payload: unknown): void {
    this.stripClaims = payload === "strip";
    this.applySound();
  }

  private claimSound(value: "strip" | "panel", force = false): void {
    const now = this.env.now();
    const c = this.soundClaim;
    if (!force && c && c.value === value && now - c.at < SOUND_CLAIM_MS) return;
    this.soundClaim = { value, at: now };
    this.env.emit("cats-sound", value);
  }

  private directorKey(): string {
    return this.surface ? `${NATIVE_DIRECTOR_KEY}.${this.surface.win}` : NATIVE_DIRECTOR_KEY;
  }

  private onEvent(e: Record<string, unknown>): void {
    if (!e || typeof e !== "object") return;
    this.events.push(e);
    if (this.events.length > EVENTS_KEPT) this.events.shift();
    const cat = typeof e.cat === "string" ? e.cat : "";
    if (e.t === "pose" && typeof e.pose === "string") this.poses[cat] = e.pose;
    if (e.t === "clicked" && e.woke === true) {
      this.clickAwake[cat] = this.env.now() + CLICK_AWAKE_MS;
      const actor = this.actorOf(cat);
      if (actor) this.sleepAsked[actor] = "none";
    }
    this.purr?.event(e);
    if (e.t === "started" && typeof e.clip === "string") {
      const frame = typeof e.frame === "number" ? e.frame : 0;
      this.clipSound?.start?.(cat, e.clip, frame);
    }
  }

  private actorOf(cat: string): "a" | "b" | null {
    return this.world.actors.a === cat ? "a" : this.world.actors.b === cat ? "b" : null;
  }

  private seen(): boolean {
    return this.env.pageVisible() && (this.surface ? this.surface.shows() : true);
  }

  private send(cat: string, intent: string): void {
    void this.backend.intent({ cat, intent, ...this.win }).catch(() => -1);
  }

  private onInput(): void {
    this.lastPointerAt = this.env.now();
    if (this.currentIdle() >= 2) this.idle.nextPoll = 0;
  }

  private currentIdle(): number {
    return this.idle.seconds + Math.max(0, this.env.now() - this.idle.readAt) / 1000;
  }

  private sleepAfterS(): number {
    const v = Number(this.env.storage.get(SLEEP_AFTER_KEY));
    return Number.isFinite(v) && v > 0 ? v : SLEEP_AFTER_S;
  }

  private pollIdle(): void {
    const now = this.env.now();
    if (now < this.idle.nextPoll) return;
    this.idle.nextPoll = now + IDLE_POLL_MS;
    void this.env.invoke("user_idle_seconds", {}).then(
      (v) => {
        if (typeof v !== "number" || !Number.isFinite(v)) return;
        const at = this.env.now();
        this.idle = { seconds: v, readAt: at, nextPoll: at + (this.sleepAfterS() - v > 3 ? (this.sleepAfterS() - v - 1) * 1000 : IDLE_POLL_MS) };
      },
      () => undefined,
    );
  }

  private syncGeometry(): void {
    const edge = this.surface ? this.surface.edge() : this.env.edge();
    if (!edge) return;
    const key = [edge.left, edge.top, edge.width, edge.scale].map((n) => n.toFixed(3)).join(",");
    if (key !== this.lastStage) {
      this.lastStage = key;
      void this.backend.stage({ left: edge.left, top: edge.top, width: edge.width, scale: edge.scale, ...this.win }).catch(() => undefined);
    }
    if (!this.surface && edge.band !== undefined) {
      const band = Math.max(0, Math.round(edge.band));
      if (band !== this.lastBand) {
        this.lastBand = band;
        void this.env.invoke("panel_world_hit", { height: band, rects: [] }).catch(() => undefined);
      }
    }
  }

  step(): void {
    if (!this.running) return;
    const now = this.env.now();
    const still = this.env.reducedMotion();
    const motion = still ? "still" : "live";
    if (motion !== this.motion) {
      this.motion = motion;
      this.send(this.world.actors.a, `motion:${motion}`);
    }
    const seen = this.seen();
    if (this.surface) this.claimSound(seen ? "strip" : "panel");
    if (seen && this.interval === null) this.interval = setInterval(() => this.step(), STEP_MS);
    if (!seen && this.interval !== null) {
      clearInterval(this.interval);
      this.interval = null;
    }
    this.syncGeometry();
    if (seen !== this.lastVisible) {
      this.lastVisible = seen;
      void this.backend.visible({ visible: seen, ...this.win }).catch(() => undefined);
      this.purr?.setSeen(seen);
      this.clipSound?.setSeen(seen);
    }
    if (!still) this.brainStep(now, seen);
  }

  private brainStep(now: number, seen: boolean): void {
    const m = this.moods();
    const a = (m.a ?? "unknown") as Mood;
    const b = (m.b ?? "unknown") as Mood;
    const shared = (m.w ?? worstMood([a, b])) as Mood;
    const sleepMs = Number(this.env.storage.get(DIRECTOR_SLEEP_KEY));
    const date = new Date(now);
    const wasVisible = this.memory?.wasVisible ?? false;
    // Pointer idleness is the time since the last pointer event on the page, not since opening.
    const pointerIdleMs = this.lastPointerAt > 0 ? now - this.lastPointerAt : now - (this.memory?.openSince ?? now);
    const stepped = direct(BRIDGE_CATALOGUE, this.memory!, {
      now, visible: seen, moods: { a: shared, b: shared }, busy: now < this.busyUntil, pointerIdleMs,
      sleepAfterMs: Number.isFinite(sleepMs) && sleepMs > 0 ? sleepMs * 1000 : SLEEP_AFTER_S * 1000, hour: date.getHours(), day: dayOf(date),
    }, this.env.random);
    this.memory = stepped.memory;
    if (stepped.play) {
      this.busyUntil = now + stepped.play.seconds * 1000;
      if (stepped.play.id.startsWith("gag-")) {
        const actor = stepped.play.actors[0] === "b" ? "b" : "a";
        this.send(this.world.actors[actor], `gag:${stepped.play.id.slice(4)}`);
      }
    }
    if (stepped.play || (wasVisible && !seen)) this.env.storage.set(this.directorKey(), JSON.stringify(this.memory));
    if (!seen) {
      this.wasSeen = false;
      this.napLastAt = 0;
      this.stepClock.lastAt = 0;
      return;
    }
    // The idle reading went stale while unseen; opening the world is the user's own doing.
    if (!this.wasSeen) this.idle = { seconds: 0, readAt: now, nextPoll: 0 };
    this.pollIdle();
    const idleS = this.currentIdle();
    const sleepAfter = this.sleepAfterS();
    const nobody = idleS >= sleepAfter;

    const engineMood = shared === "unknown" ? "stale" : shared;
    for (const cat of [this.world.actors.a, this.world.actors.b]) {
      const last = this.sentMoods[cat];
      if (last === engineMood) continue;
      const back = last !== undefined && LOW_MOODS.has(last) && CALM_MOODS.has(engineMood);
      this.sentMoods[cat] = engineMood;
      this.send(cat, `mood:${back ? "reset" : engineMood}`);
    }

    if (!this.wasSeen && !nobody) {
      const at = Number(this.env.storage.get(GREET_KEY));
      const last = Number.isFinite(at) && at > 0 ? at : null;
      if (last === null || dayOf(new Date(last)) !== dayOf(new Date(now)) || now - last > GREET_AGAIN_MS) {
        this.env.storage.set(GREET_KEY, String(now));
        this.send(this.world.greetingActor, "greet");
      }
    }
    this.wasSeen = true;

    const dt = this.napLastAt === 0 ? 0 : Math.min(SEEN_STEP_MAX_MS, Math.max(0, now - this.napLastAt));
    this.napLastAt = now;
    const asleep = napStep(this.naps, {
      now, dtSeen: dt, mood: shared, idleS, sleepAfterS: sleepAfter,
      clickAwakeUntil: [this.clickAwake[this.world.actors.a] ?? 0, this.clickAwake[this.world.actors.b] ?? 0], awayBouts: this.world.awayBouts,
    }, this.env.random);
    if (!asleep[0] && !asleep[1]) this.sidestep(now);
    (["a", "b"] as const).forEach((actor, slot) => {
      const want: SleepAsk = asleep[slot] ? "asleep" : "awake";
      const asked = this.sleepAsked[actor];
      if (want === asked) return;
      this.sleepAsked[actor] = want;
      this.send(this.world.actors[actor], want === "asleep" ? "sleep" : asked === "none" ? "sit-idle" : "wake");
    });
  }

  // Pair scenes are steered only for worlds that list them; the bird world lists none.
  private sidestep(now: number): void {
    const c = this.stepClock;
    c.seenMs += c.lastAt === 0 ? 0 : Math.min(SEEN_STEP_MAX_MS, Math.max(0, now - c.lastAt));
    c.lastAt = now;
    const gap = () => STEP_GAP_MS[0] + this.env.random() * (STEP_GAP_MS[1] - STEP_GAP_MS[0]);
    if (c.dueAt === 0) c.dueAt = c.seenMs + gap();
    if (c.seenMs < c.dueAt) return;
    c.dueAt = c.seenMs + gap();
    const p = this.pointer;
    const steps = (cat: string) => this.steppers === null || this.steppers.has(cat);
    if (p && now - p.at <= POINTER_FRESH_MS) {
      const cat = p.share < 0.5 ? this.world.actors.a : this.world.actors.b;
      if (steps(cat)) this.send(cat, `step:toward:${p.share.toFixed(3)}`);
    } else {
      const cats = [this.world.actors.a, this.world.actors.b].filter(steps);
      if (cats.length) this.send(cats[Math.min(cats.length - 1, Math.floor(this.env.random() * cats.length))]!, "step:partner");
    }
  }

  state(): Record<string, unknown> {
    return { running: this.running, backend: this.backend.name, sentMoods: { ...this.sentMoods }, sleepAsked: { ...this.sleepAsked }, naps: structuredClone(this.naps), events: [...this.events] };
  }
}

