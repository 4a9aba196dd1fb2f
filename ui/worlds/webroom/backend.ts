// The bird room inside a page: loads the room pack, runs one player and one sit brain per bird on
// the perch the page reports, turns clicks and a resting pointer into intents, and reports what
// happens as events. It answers the same operations as a native world engine would.
import { bodyOf, coverage, feetOf, headOf, type Facing, type Geo, type Placed, type Rect, type Span } from "./geometry";
import { layoutHomes, sittingClip } from "./homes";
import { loadRoomPack, ROOM_BASE, type Fetch, type Loaded, type RoomPack } from "./load";
import type { Gate } from "./plan";
import { CatClips } from "./sets";
import { SitBrain, type BirdPlayer, type BrainEvent, type Switch } from "./sit";
import { RoomCat, type JoinStats, type PlayerReports } from "./cats";

export const EVENTS_KEPT = 200;
const PRIME_MS = 5000;
const POLL_MS = 100;
const REST_MS = 700;
const NEAR_PT = 14;
const REST_CHECKS = 20;
const FIRST_ALLOWANCE = 30;
// A failed decoder gets one more try after this long.
export const RETRY_MS = 1500;

// What the room needs of a bird's player beyond what its brain needs.
export interface RoomPlayer extends BirdPlayer {
  geo: Geo;
  footY: number;
  pause(): void;
  resume(): void;
  hide(on: boolean): void;
  // Gives back its decoders and pictures while the room is not seen, until resumed.
  suspend(): void;
  shift(dx: number): void;
  size(width: number, height: number, dpr: number): void;
  setZ(z: number): void;
  shownBody(): Span | null;
  shownBox(): Rect | null;
  shows(): boolean;
  opacity(): number;
  clipName(): string | null;
  decoderCount(): number;
  lateJoins(): number;
  joinStats(): JoinStats;
  retry(clip: string): void;
  release(): void;
  dispose(): void;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Layer {
  box(): Box;
  show(on: boolean): void;
  // Puts the layer into the host; false while there is none.
  attach(): boolean;
  attached(): boolean;
  remove(): void;
}

export interface PointerHandlers {
  down(x: number, y: number, button: number): void;
  move(x: number, y: number): void;
  leave(): void;
}

export interface RoomEnv {
  fetch: Fetch;
  // Seconds of the page's monotonic clock.
  now(): number;
  random(): number;
  dpr(): number;
  hasHost(): boolean;
  makeLayer(): Layer;
  makePlayer(name: string, set: CatClips, z: number, reports: PlayerReports): RoomPlayer;
  listenPointer(handlers: PointerHandlers): () => void;
  load?(world: string | null, fetch: Fetch, base: string): Promise<Loaded>;
}

export interface RoomOptions {
  world: string | null;
  pack?: string;
}

export type StartAnswer = { ok: true; roots?: string[]; cats?: string[]; already?: true } | { ok: false; error: string };
export type Edge = { left: number; top: number; width: number; scale: number };

interface Row {
  name: string;
  sets: CatClips;
  player: RoomPlayer;
  brain: SitBrain;
  home: number;
  allowance: number;
  switches: number;
  waitTicksMax: number;
  failures: Record<string, number>;
  firstUp: boolean;
}

type Handler = (payload: unknown) => void;

// The event name a room delivers under: a strip room and a panel room never hear each other.
export const eventNameOf = (win?: string | null) => (win ? `cats-event-${win}` : "cats-event");

export class WebRoom {
  readonly name = "webroom";
  private rows: Row[] = [];
  private pack: RoomPack | null = null;
  private opening: Promise<StartAnswer> | null = null;
  private started = false;
  private layer: Layer | null = null;
  private edge: Edge | null = null;
  private askedScale = 0;
  private panelLeft = 0;
  private lastShape = "";
  private faceToFace = false;
  private wantVisible = true;
  private still = false;
  private running = false;
  // The players hold no decoders: at first, and while the page does not show the room.
  private suspended = true;
  private entered = false;
  private enteredAt = 0;
  private primed = false;
  private frontBird: number | null = null;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private poll: ReturnType<typeof setInterval> | null = null;
  private unlistenPointer: (() => void) | null = null;
  private events: BrainEvent[] = [];
  private handlers = new Map<string, Set<Handler>>();
  private eventName = eventNameOf();
  private pairRefused = false;
  // Pictures the birds drew, both counted.
  private pictures = 0;
  private headHiddenFrames = 0;
  private headHiddenMaxPt = 0;
  private bodyOverlapMaxPt = 0;
  private faceChecks = 0;
  private rest: { bird: number | null; timer: ReturnType<typeof setTimeout> | null; checks: number; x: number; y: number; over: boolean } = { bird: null, timer: null, checks: 0, x: 0, y: 0, over: false };
  private generation = 0;

  constructor(private readonly options: RoomOptions, private readonly env: RoomEnv) {}

  start(args: { cats?: string[] | null; win?: string | null } = {}): Promise<StartAnswer> {
    if (this.started) return Promise.resolve({ ok: true, already: true });
    this.eventName = eventNameOf(args.win);
    this.opening ??= this.open().finally(() => {
      this.opening = null;
    });
    return this.opening;
  }

  private async open(): Promise<StartAnswer> {
    const generation = this.generation;
    if (!this.env.hasHost() && !this.options.world) return { ok: false, error: "no reading room (#room) on this page" };
    const base = this.options.pack ?? ROOM_BASE;
    const loaded = await (this.env.load ?? loadRoomPack)(this.options.world, this.env.fetch, base);
    if (!loaded.ok) return { ok: false, error: `room pack: ${loaded.error}` };
    // A stop while loading wins.
    if (generation !== this.generation) return { ok: false, error: "room pack: stopped" };
    const pack = loaded.pack;
    this.pack = pack;
    this.layer = this.env.makeLayer();
    this.layer.attach();
    const n = pack.birds.length;
    pack.birds.forEach((bird, i) => {
      const sets = new CatClips(bird.name, bird.sheet, pack.tables, bird.tables);
      const home = pack.tables.homes[bird.name] ?? (i % 2 ? 0.71 : 0.29);
      const row = { name: bird.name, sets, home, allowance: FIRST_ALLOWANCE, switches: 0, waitTicksMax: 0, failures: {}, firstUp: false } as Row;
      row.player = this.env.makePlayer(bird.name, sets, n - i, this.reportsFor(row));
      row.player.suspend();
      row.brain = new SitBrain(bird.name, sets, row.player, this.servicesFor(i), home);
      row.brain.layoutFacing = pack.tables.facing[bird.name] ?? (i % 2 ? -1 : 1);
      this.rows.push(row);
    });
    this.started = true;
    this.unlistenPointer = this.env.listenPointer({
      down: (x, y, button) => this.onDown(x, y, button),
      move: (x, y) => this.onMove(x, y),
      leave: () => this.cancelRest(),
    });
    this.poll = setInterval(() => this.tick(), POLL_MS);
    return { ok: true, roots: pack.roots, cats: pack.birds.map((b) => b.name) };
  }

  private reportsFor(row: Row): PlayerReports {
    return {
      switched: (s: Switch) => this.guard("room cat report", () => {
        row.switches++;
        row.waitTicksMax = Math.max(row.waitTicksMax, s.waitTicks);
        row.brain.switched(s);
        row.player.release();
      }),
      ended: (clip) => this.guard("room cat report", () => row.brain.ended(clip)),
      failed: (clip, error) => this.guard("room cat report", () => this.onFailed(row, clip, error)),
      firstPicture: () => {
        row.firstUp = true;
        this.checkPrimed();
      },
      picture: () => this.guard("room cat report", () => this.onPicture()),
    };
  }

  // A decoder that fails gets one retry; a second failure takes the clip out of the bird's choices.
  private onFailed(row: Row, clip: string, error: string): void {
    const count = (row.failures[clip] = (row.failures[clip] ?? 0) + 1);
    this.emit({ t: "error", cat: row.name, clip, error, retry: count === 1 });
    if (count === 1) {
      this.later(RETRY_MS / 1000, () => row.player.retry(clip));
      return;
    }
    row.brain.leaveOut(clip);
    if (row.player.clipName() === clip || row.player.hasPending()) row.brain.rehome(!this.running, true);
  }

  private guard(what: string, run: () => void): void {
    try {
      run();
    } catch (e) {
      console.error(what, e);
    }
  }

  private servicesFor(i: number) {
    const other = () => this.rows[1 - i] ?? null;
    return {
      now: () => this.env.now(),
      random: () => this.env.random(),
      geo: () => this.rows[i]!.player.geo,
      gate: () => this.gate(i),
      otherActing: () => {
        const o = other()?.brain;
        const now = this.env.now();
        return { clips: o && o.actingUntil > now && o.actingClip ? [o.actingClip] : [], lastStart: o?.actionStartAt ?? -Infinity };
      },
      otherMiddle: () => {
        const b = other()?.player.shownBody();
        return b ? (b[0] + b[1]) / 2 : null;
      },
      setFront: (on: boolean) => this.setFront(on ? i : null),
      setBehind: (on: boolean) => this.setFront(on ? 1 - i : null),
      emit: (e: BrainEvent) => this.emit(e),
      later: (seconds: number, run: () => void) => this.later(seconds, run),
      onMoodChanged: () => {
        this.layout();
        for (const r of this.rows) if (r.brain.entered) r.brain.rehome(!this.running, false);
      },
    };
  }

  private later(seconds: number, run: () => void): void {
    const generation = this.generation;
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (generation === this.generation && this.started) this.guard("room cat event", run);
    }, Math.max(0, seconds * 1000));
    this.timers.add(timer);
  }

  private setFront(bird: number | null): void {
    this.frontBird = bird;
    const front = bird ?? 0;
    this.rows.forEach((r, i) => r.player.setZ(i === front ? this.rows.length + 1 : this.rows.length - i));
  }

  private placedOf(i: number): Placed | null {
    const r = this.rows[i];
    const p = r?.player.playing();
    if (!r || !p || !r.player.shows()) return null;
    const frame = p.clip.loop ? ((Math.max(0, p.v) % p.clip.frames) + p.clip.frames) % p.clip.frames : Math.max(0, Math.min(p.clip.frames - 1, p.v));
    return { geo: r.player.geo, clip: p.clip, frame, x: r.player.x(), facing: r.player.facing() };
  }

  private gate(i: number): Gate {
    const o = this.rows[1 - i];
    const obstacles: Span[] = [];
    if (o) {
      const shown = o.player.shownBody();
      if (shown) obstacles.push(shown);
      else if (!o.brain.entered && o.brain.layoutHomeX !== null) {
        const clip = sittingClip(o.sets);
        const body = clip ? bodyOf({ geo: o.player.geo, clip, frame: clip.frames - 1, x: o.brain.layoutHomeX, facing: o.brain.layoutFacing }) : null;
        if (body) obstacles.push(body);
      }
    }
    const width = this.edge?.width ?? 0;
    return { limits: [this.panelLeft, this.panelLeft + width], obstacles, overlapAllowance: this.rows[i]!.allowance, inFront: (this.frontBird ?? 0) === i, other: o ? this.placedOf(1 - i) : null };
  }

  stop(): Promise<null> {
    this.generation++;
    this.started = false;
    this.opening = null;
    this.unlistenPointer?.();
    this.unlistenPointer = null;
    if (this.poll !== null) clearInterval(this.poll);
    this.poll = null;
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.cancelRest();
    for (const r of this.rows) r.player.dispose();
    this.rows = [];
    this.layer?.remove();
    this.layer = null;
    this.edge = null;
    this.lastShape = "";
    this.running = false;
    this.suspended = true;
    this.entered = false;
    this.primed = false;
    this.pairRefused = false;
    this.pack = null;
    return Promise.resolve(null);
  }

  async intent(args: { cat: string; intent: string }): Promise<number> {
    if (!this.started) return -1;
    const { intent } = args;
    if (intent === "motion:still" || intent === "motion:live") {
      this.still = intent === "motion:still";
      this.evaluate();
      return 0;
    }
    const i = this.rows.findIndex((r) => r.name === args.cat);
    if (i < 0) {
      this.emit({ t: "unavailable", cat: args.cat, intent, why: "no such cat" });
      return -4;
    }
    if (intent.startsWith("pair:")) {
      if (!this.pairRefused) {
        this.pairRefused = true;
        const error = this.pack?.pairError;
        this.emit({ t: "unavailable", cat: args.cat, intent, why: `no pair clips in the room pack${error ? ` (${error})` : ""}` });
      }
      return -4;
    }
    if (intent === "tap" || intent === "rest") {
      const head = this.headOf(i);
      if (!head) return -4;
      const y = (head.y0 + head.y1) / 2;
      if (intent === "tap") {
        this.clickAt((head.x0 + head.x1) / 2, y);
        return 0;
      }
      const facing = this.rows[i]!.player.facing();
      this.restAt(facing > 0 ? head.x1 + 6 : head.x0 - 6, y, true);
      return 0;
    }
    return this.rows[i]!.brain.intent(intent) ? 0 : -4;
  }

  private headOf(i: number): Rect | null {
    const p = this.placedOf(i);
    return p ? headOf(p) : null;
  }

  stage(edge: Edge): Promise<null> {
    const finite = [edge.left, edge.top, edge.width, edge.scale].every(Number.isFinite);
    if (this.started && finite && edge.width > 40) {
      this.edge = { ...edge };
      this.askedScale = edge.scale;
      this.layout();
    }
    return Promise.resolve(null);
  }

  visible(args: { visible: boolean }): Promise<null> {
    this.wantVisible = !!args.visible;
    this.evaluate();
    return Promise.resolve(null);
  }

  private layout(): void {
    const edge = this.edge;
    const layer = this.layer;
    const pack = this.pack;
    if (!edge || !layer || !pack) return;
    layer.attach();
    const box = layer.box();
    const newLeft = edge.left - box.left;
    const footY = edge.top - box.top;
    const upGround = box.height - footY;
    const { homes, faceToFace } = layoutHomes(edge.width, this.askedScale, upGround, this.rows.map((r) => ({
      name: r.name, set: r.sets, extents: r.sets.measureTables, home: r.home, worldHome: Object.hasOwn(pack.tables.homes, r.name), mood: r.brain.mood,
      facing: (pack.tables.facing[r.name] ?? null) as Facing | null,
    })), pack.tables.sizeShare);
    this.faceToFace = faceToFace;
    const dx = newLeft - this.panelLeft;
    this.rows.forEach((r, i) => {
      const h = homes[i]!;
      r.player.geo = { scale: h.scale, groundY: upGround, extents: r.sets.measureTables };
      r.player.footY = footY;
      r.player.size(box.width, box.height, this.env.dpr());
      if (r.brain.entered && dx !== 0) {
        r.player.shift(dx);
        if (r.brain.spot) r.brain.spot = { ...r.brain.spot, x: r.brain.spot.x + dx };
      }
      if (h.homeFacing !== r.brain.layoutFacing) {
        r.brain.layoutFacing = h.homeFacing;
        r.brain.needsRehome = true;
        r.brain.spot = null;
      }
      r.brain.layoutHomeX = h.homeX + newLeft;
      r.brain.homeShift = h.homeShift;
      r.allowance = h.overlapAllowance;
    });
    this.panelLeft = newLeft;
    for (const r of this.rows) if (r.brain.entered && r.brain.needsRehome) r.brain.rehome(!this.running, false);
    const shape = JSON.stringify([edge.width, newLeft, homes.map((h) => h.scale)]);
    if (!this.entered) {
      this.entered = true;
      this.enteredAt = this.env.now();
      for (const r of this.rows) r.brain.enter();
    } else if (shape !== this.lastShape) {
      for (const r of this.rows) {
        r.brain.spot = null;
        r.brain.rehome(!this.running, true);
      }
    }
    this.lastShape = shape;
    this.evaluate();
  }

  private evaluate(): void {
    const should = this.started && this.wantVisible && !this.still && this.edge !== null;
    if (should && !this.running) {
      this.running = true;
      // Birds that gave everything back while unseen show again once both have a picture.
      if (this.suspended) {
        this.suspended = false;
        this.primed = false;
        this.enteredAt = this.env.now();
        for (const r of this.rows) r.firstUp = false;
      }
      for (const r of this.rows) {
        r.player.hide(false);
        r.player.resume();
      }
      this.emit({ t: "state", cat: "", running: true });
    } else if (!should && this.running) {
      this.running = false;
      for (const r of this.rows) r.player.pause();
      if (this.still) {
        this.emit({ t: "state", cat: "", running: false, why: "still" });
      } else {
        this.suspended = true;
        for (const r of this.rows) r.player.suspend();
        for (const r of this.rows) if (r.brain.entered) r.brain.rehome(true, false);
        this.emit({ t: "state", cat: "", running: false, why: "page" });
      }
    }
    this.layer?.show(this.primed && (this.running || this.still));
  }

  private checkPrimed(): void {
    if (this.primed || !this.entered) return;
    const ms = (this.env.now() - this.enteredAt) * 1000;
    const presented = this.rows.filter((r) => r.firstUp).length;
    if (presented === this.rows.length || ms >= PRIME_MS) {
      this.primed = true;
      this.emit({ t: "primed", cat: "", ms: Math.round(ms), presented });
      this.evaluate();
    }
  }

  private tick(): void {
    this.checkPrimed();
    if (!this.running) return;
    const now = this.env.now();
    for (const r of this.rows) if (r.brain.holdAt !== null && now >= r.brain.holdAt) this.guard("room cat event", () => r.brain.onHold());
  }

  // Each new picture of either bird: due holds, and how the two birds' pictures meet.
  private onPicture(): void {
    this.pictures++;
    this.tick();
    if (this.rows.length !== 2) return;
    const a = this.rows[0]!.player.shownBody();
    const b = this.rows[1]!.player.shownBody();
    if (a && b) this.bodyOverlapMaxPt = Math.max(this.bodyOverlapMaxPt, Math.min(a[1], b[1]) - Math.max(a[0], b[0]));
    const front = this.frontBird ?? 0;
    const fp = this.placedOf(front);
    const bp = this.placedOf(1 - front);
    const head = bp ? headOf(bp) : null;
    if (fp && head) {
      this.faceChecks++;
      const hidden = coverage(fp, head);
      if (hidden > 0.5) {
        this.headHiddenFrames++;
        this.headHiddenMaxPt = Math.max(this.headHiddenMaxPt, hidden);
      }
    }
  }

  // Page points to layer points with y upward.
  private layerPoint(x: number, y: number): [number, number] | null {
    if (!this.layer) return null;
    const box = this.layer.box();
    return [x - box.left, box.height - (y - box.top)];
  }

  private birdAt(x: number, y: number, reach: number): number | null {
    for (let i = 0; i < this.rows.length; i++) {
      const box = this.rows[i]!.player.shownBox();
      if (box && x >= box.x0 - reach && x <= box.x1 + reach && y >= box.y0 - reach && y <= box.y1 + reach) return i;
    }
    return null;
  }

  private onDown(px: number, py: number, button: number): void {
    if (button !== 0 || !this.running) return;
    const p = this.layerPoint(px, py);
    if (p) this.clickAt(p[0], p[1]);
  }

  private clickAt(x: number, y: number): void {
    const i = this.birdAt(x, y, 1);
    if (i === null) return;
    const r = this.rows[i]!;
    this.emit({ t: "clicked", cat: r.name });
    r.brain.intent("click");
  }

  private onMove(px: number, py: number): void {
    const p = this.layerPoint(px, py);
    if (!p || !this.layer) return;
    const box = this.layer.box();
    const over = p[0] >= -NEAR_PT && p[0] <= box.width + NEAR_PT && p[1] >= -NEAR_PT && p[1] <= box.height + NEAR_PT;
    if (over) this.restAt(p[0], p[1], false);
  }

  private restAt(x: number, y: number, asked: boolean): void {
    const rest = this.rest;
    rest.x = x;
    rest.y = y;
    rest.over = true;
    const near = this.birdAt(x, y, NEAR_PT);
    if (near === null) {
      this.cancelRest();
      rest.over = true;
      if (rest.checks < REST_CHECKS) {
        rest.checks++;
        rest.timer = setTimeout(() => {
          rest.timer = null;
          if (rest.over) this.restAt(rest.x, rest.y, asked);
        }, REST_MS);
      }
      return;
    }
    if (near === rest.bird && rest.timer !== null) return;
    this.cancelRest();
    rest.checks = 0;
    rest.bird = near;
    rest.timer = setTimeout(() => {
      rest.timer = null;
      if (!this.started || this.birdAt(rest.x, rest.y, NEAR_PT) !== near) {
        rest.bird = null;
        return;
      }
      const r = this.rows[near]!;
      if (r.brain.intent("hover")) this.emit({ t: "hover", cat: r.name });
      rest.bird = null;
    }, REST_MS);
  }

  private cancelRest(): void {
    const rest = this.rest;
    if (rest.timer !== null) clearTimeout(rest.timer);
    rest.timer = null;
    rest.bird = null;
    rest.over = false;
  }

  hitRects(): ({ x: number; y: number; w: number; h: number } | null)[] {
    const layer = this.layer;
    return this.rows.map((r) => {
      const box = this.running && layer ? r.player.shownBox() : null;
      if (!box || !layer || r.player.opacity() <= 0) return null;
      const l = layer.box();
      return { x: l.left + box.x0, y: l.top + (l.height - box.y1), w: box.x1 - box.x0, h: box.y1 - box.y0 };
    });
  }

  state(): Promise<Record<string, unknown>> {
    if (!this.started) return Promise.resolve({ running: false });
    const limits = [this.panelLeft, this.panelLeft + (this.edge?.width ?? 0)];
    const stats = {
      t: "summary",
      running: this.running,
      cats: this.rows.map((r) => ({
        cat: r.name, switches: r.switches, waitTicksMax: r.waitTicksMax, lateJoins: r.player.lateJoins(), joins: r.player.joinStats(), decoders: r.player.decoderCount(), shownFeet: this.feetOf(r), shownBody: r.player.shownBody(),
        opacity: r.player.opacity(), clip: r.player.clipName(), leftOut: Object.entries(r.failures).filter(([, n]) => n > 1).map(([c]) => c),
      })),
      brains: this.rows.map((r) => r.brain.report()),
      window: {
        visible: this.wantVisible, primed: this.primed, still: this.still, scale: this.rows[0]?.player.geo.scale ?? 0, scales: this.rows.map((r) => r.player.geo.scale),
        faceToFace: this.faceToFace, facing: this.rows.map((r) => r.player.facing()), panel: limits, headHiddenFrames: this.headHiddenFrames, headHiddenMaxPt: this.headHiddenMaxPt,
        bodyOverlapMaxPt: this.bodyOverlapMaxPt, faceChecks: this.faceChecks, front: this.rows[this.frontBird ?? 0]?.name ?? null, measured: true, allMeasured: true,
        pictures: this.pictures,
      },
      world: this.options.world,
      attached: this.layer?.attached() ?? false,
      foot: this.rows.map((r) => r.player.footY),
    };
    return Promise.resolve({ running: true, stats, events: [...this.events] });
  }

  private feetOf(r: Row): Span | null {
    const i = this.rows.indexOf(r);
    const p = this.placedOf(i);
    return p ? feetOf(p) : null;
  }

  listen(name: string, handler: Handler): () => void {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  private emit(e: BrainEvent): void {
    this.events.push(e);
    if (this.events.length > EVENTS_KEPT) this.events.shift();
    const handlers = [...(this.handlers.get(this.eventName) ?? [])];
    if (handlers.length === 0) return;
    setTimeout(() => {
      for (const h of handlers) {
        try {
          h(e);
        } catch (err) {
          console.error("cats-event listener", err);
        }
      }
    }, 0);
  }
}

// The room's services in a page: its layer goes into the host element, its players draw on
// canvases, and the pointer is read from the whole document.
export function pageEnv(host: () => HTMLElement | null, fetch: Fetch, base = ROOM_BASE): RoomEnv {
  const doc = document;
  const el = doc.createElement("div");
  el.className = "room-cats";
  Object.assign(el.style, { position: "absolute", inset: "0", zIndex: "5", pointerEvents: "none", visibility: "hidden" });
  return {
    fetch,
    now: () => performance.now() / 1000,
    random: Math.random,
    dpr: () => window.devicePixelRatio || 1,
    hasHost: () => host() !== null,
    makeLayer: () => ({
      box: () => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height };
      },
      show: (on) => {
        el.style.visibility = on ? "visible" : "hidden";
      },
      attach: () => {
        const h = host();
        if (h && el.parentElement !== h) h.append(el);
        return !!h;
      },
      attached: () => el.isConnected,
      remove: () => el.remove(),
    }),
    makePlayer: (name, set, z, reports) => new RoomCat(name, set, el, z, base, reports),
    listenPointer: (handlers) => {
      const down = (e: PointerEvent) => handlers.down(e.clientX, e.clientY, e.button);
      const move = (e: PointerEvent) => handlers.move(e.clientX, e.clientY);
      const leave = () => handlers.leave();
      const opts = { capture: true, passive: true };
      doc.addEventListener("pointerdown", down, opts);
      doc.addEventListener("pointermove", move, opts);
      doc.documentElement.addEventListener("pointerleave", leave);
      return () => {
        doc.removeEventListener("pointerdown", down, opts);
        doc.removeEventListener("pointermove", move, opts);
        doc.documentElement.removeEventListener("pointerleave", leave);
      };
    },
  };
}
