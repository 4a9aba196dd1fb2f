// A fake bird player that records play, queue and cancel and replays hand-overs and played-out
// clips to its brain, and a small two-bird perch that runs both on one clock, picture by picture.
import { bodyBoxOf, bodyOf, kOf, type Facing, type Geo } from "../geometry";
import type { RoomPlayer } from "../backend";
import type { PlayerReports } from "../cats";
import { advance, originAt, type Gate } from "../plan";
import type { CatClips } from "../sets";
import type { Clip } from "../sheet";
import { SitBrain, type BirdPlayer, type BrainEvent, type Playing, type Switch } from "../sit";
import { layoutHomes } from "../homes";
import type { RoomPack } from "../load";

export type PlayerCall =
  | { op: "play"; clip: string; start: number; x: number; facing: Facing }
  | { op: "queue"; clip: string; at: number; start: number }
  | { op: "cancel" }
  | { op: "rate"; rate: number };

export class FakePlayer implements BirdPlayer {
  calls: PlayerCall[] = [];
  current: Playing | null = null;
  pending: { clip: Clip; at: number; start: number } | null = null;
  rate = 1;
  alpha = 1;
  private endedFor: Clip | null = null;

  constructor(readonly sets: CatClips, readonly geoOf: () => Geo) {}

  playing(): Playing | null {
    return this.current;
  }
  hasPending(): boolean {
    return this.pending !== null;
  }
  cancelQueued(): void {
    this.pending = null;
    this.calls.push({ op: "cancel" });
  }
  setRate(rate: number): void {
    this.rate = rate;
    this.calls.push({ op: "rate", rate });
  }
  holdingLastPicture(): boolean {
    return !!this.current && !this.current.clip.loop && this.current.v >= this.current.clip.frames - 1;
  }
  play(name: string, start: number, x: number, facing: Facing): void {
    const clip = this.sets.clip(name)!;
    this.current = { clip, originX: originAt(this.geoOf(), clip, x, facing, start), facing, v: start };
    this.pending = null;
    this.endedFor = null;
    this.calls.push({ op: "play", clip: name, start, x, facing });
  }
  queue(name: string, at: number, start: number): boolean {
    const clip = this.sets.clip(name);
    if (!clip) return false;
    this.pending = { clip, at, start };
    this.calls.push({ op: "queue", clip: name, at, start });
    return true;
  }
  x(): number {
    const c = this.current;
    return c ? c.originX + c.facing * c.clip.root.at(Math.max(0, c.v)) * kOf(this.geoOf(), c.clip) : 0;
  }
  facing(): Facing {
    return this.current?.facing ?? 1;
  }
  fade(to: number): void {
    this.alpha = to;
  }
  opacity(): number {
    return this.alpha;
  }
  frame(): number {
    const c = this.current!;
    return c.clip.loop ? Math.max(0, c.v) % c.clip.frames : Math.min(c.clip.frames - 1, Math.max(0, c.v));
  }

  // One picture on: answers the hand-over or the played-out clip to report, if any.
  step(): { switched?: Switch; ended?: string } {
    const c = this.current;
    if (!c) return {};
    const held = this.holdingLastPicture();
    const p = this.pending;
    if (p && (c.v + 1 >= p.at || held)) {
      const at = held ? Math.max(c.v + 1, p.at) : p.at;
      const pos = advance(this.geoOf(), c.clip, c.originX, c.facing, held ? c.clip.frames : at, p.clip);
      this.current = { clip: p.clip, originX: originAt(this.geoOf(), p.clip, pos.x, pos.facing, p.start), facing: pos.facing, v: p.start };
      this.pending = null;
      this.endedFor = null;
      return { switched: { from: c.clip.name, to: p.clip.name, fromFrame: at, toFrame: p.start, waitTicks: 0, xAfter: pos.x, facingAfter: pos.facing, fromHeld: held } };
    }
    if (!c.clip.loop && c.v + 1 >= c.clip.frames) {
      if (this.endedFor === c.clip) return {};
      this.endedFor = c.clip;
      c.v = c.clip.frames - 1;
      return { ended: c.clip.name };
    }
    c.v += 1;
    return {};
  }
}

export interface Bird {
  brain: SitBrain;
  player: FakePlayer;
}

// The perch's clock ticks as a display refreshes; a bird shows a new picture when its clip's next
// one is due, at the clip's own rate.
const TICK_S = 1 / 60;
const DUE_SLACK_S = 1e-9;

// Two birds on a perch of the given width, run on one clock.
export class Perch {
  t = 100;
  events: BrainEvent[] = [];
  birds: Bird[] = [];
  front = 0;
  private timers: { at: number; run: () => void }[] = [];
  // When each bird's next picture is due.
  private due: number[] = [];
  private seed: number;
  readonly scales: number[];

  constructor(readonly pack: RoomPack, sets: CatClips[], readonly width = 380, seed = 1, moods: string[] = []) {
    this.seed = seed;
    const tables = pack.tables;
    const home = (name: string, i: number) => tables.homes[name] ?? (i % 2 ? 0.71 : 0.29);
    const layout = layoutHomes(width, 0, 0, sets.map((set, i) => ({ name: set.bird, set, extents: set.measureTables, home: home(set.bird, i), worldHome: Object.hasOwn(tables.homes, set.bird), mood: moods[i] ?? "ready", facing: tables.facing[set.bird] ?? null })), tables.sizeShare);
    this.scales = layout.homes.map((h) => h.scale);
    sets.forEach((set, i) => {
      const geo = (): Geo => ({ scale: this.scales[i]!, groundY: 0, extents: set.measureTables });
      const player = new FakePlayer(set, geo);
      const brain = new SitBrain(set.bird, set, player, {
        now: () => this.t,
        random: () => this.random(),
        geo,
        gate: () => this.gate(i),
        otherActing: () => {
          const o = this.birds[1 - i]?.brain;
          return { clips: o && o.actingUntil > this.t && o.actingClip ? [o.actingClip] : [], lastStart: o?.actionStartAt ?? -Infinity };
        },
        otherMiddle: () => {
          const b = this.shownBody(1 - i);
          return b ? (b[0] + b[1]) / 2 : null;
        },
        setFront: (on) => (this.front = on ? i : 0),
        setBehind: (on) => (this.front = on ? 1 - i : 0),
        emit: (e) => this.events.push({ ...e, at: this.t }),
        later: (s, run) => this.timers.push({ at: this.t + s, run }),
        onMoodChanged: () => undefined,
      }, home(set.bird, i));
      brain.layoutHomeX = layout.homes[i]!.homeX;
      brain.layoutFacing = layout.homes[i]!.homeFacing;
      this.birds.push({ brain, player });
    });
  }

  random(): number {
    // A small linear congruential generator: the same seed gives the same run.
    this.seed = (this.seed * 1103515245 + 12345) % 2147483648;
    return this.seed / 2147483648;
  }

  shownBody(i: number) {
    const b = this.birds[i];
    if (!b?.player.current) return null;
    const p = b.player;
    return bodyOf({ geo: p.geoOf(), clip: p.current!.clip, frame: p.frame(), x: p.x(), facing: p.facing() });
  }

  gate(i: number): Gate {
    const o = this.birds[1 - i];
    const body = this.shownBody(1 - i);
    return {
      limits: [0, this.width],
      obstacles: body ? [body] : [],
      overlapAllowance: 30,
      inFront: this.front === i,
      other: o?.player.current ? { geo: o.player.geoOf(), clip: o.player.current.clip, frame: o.player.frame(), x: o.player.x(), facing: o.player.facing() } : null,
    };
  }

  enter(): void {
    for (const b of this.birds) b.brain.enter();
  }

  // Runs the perch for the given seconds, tick by tick.
  run(seconds: number): void {
    const end = this.t + seconds;
    while (this.t < end) {
      this.t += TICK_S;
      for (const [i, b] of this.birds.entries()) {
        const due = (this.due[i] ??= this.t);
        if (this.t + DUE_SLACK_S >= due) {
          const fps = b.player.current?.clip.fps;
          this.due[i] = fps ? Math.max(due + 1 / fps, this.t) : this.t;
          const r = b.player.step();
          if (r.switched) b.brain.switched(r.switched);
          if (r.ended) b.brain.ended(r.ended);
        }
        if (b.brain.holdAt !== null && this.t >= b.brain.holdAt) b.brain.onHold();
      }
      const due = this.timers.filter((x) => x.at <= this.t);
      this.timers = this.timers.filter((x) => x.at > this.t);
      for (const x of due) x.run();
    }
  }

  of(cat: string, t?: string): BrainEvent[] {
    return this.events.filter((e) => e.cat === cat && (t === undefined || e.t === t));
  }

  // The actions that started, in order, with their start times.
  starts(): { cat: string; clip: string; at: number }[] {
    return this.events.filter((e) => e.t === "started" && typeof e.at === "number").map((e) => ({ cat: e.cat, clip: e.clip as string, at: e.at as number }));
  }
}

// The fake player with what the room needs besides: a box it shows, pausing, and the reports it
// sends to the room when the test steps it.
export class FakeRoomPlayer extends FakePlayer implements RoomPlayer {
  geo: Geo;
  footY = 0;
  paused = true;
  suspended = false;
  hidden = false;
  z = 0;
  retried: string[] = [];
  disposed = false;

  constructor(readonly name: string, sets: CatClips, z: number, readonly reports: PlayerReports) {
    super(sets, () => this.geo);
    this.geo = { scale: 1, groundY: 0, extents: sets.measureTables };
    this.z = z;
  }
  pause(): void {
    this.paused = true;
  }
  resume(): void {
    this.paused = false;
    this.suspended = false;
  }
  suspend(): void {
    this.suspended = true;
  }
  hide(on: boolean): void {
    this.hidden = on;
  }
  shift(dx: number): void {
    if (this.current) this.current.originX += dx;
  }
  size(): void {}
  setZ(z: number): void {
    this.z = z;
  }
  shows(): boolean {
    return this.current !== null;
  }
  shownBody() {
    return this.current ? bodyOf({ geo: this.geo, clip: this.current.clip, frame: this.frame(), x: this.x(), facing: this.facing() }) : null;
  }
  shownBox() {
    return this.current && !this.hidden ? bodyBoxOf({ geo: this.geo, clip: this.current.clip, frame: this.frame(), x: this.x(), facing: this.facing() }) : null;
  }
  clipName(): string | null {
    return this.current?.clip.name ?? null;
  }
  decoderCount(): number {
    return this.current && !this.suspended ? 1 : 0;
  }
  lateJoins(): number {
    return 0;
  }
  joinStats() {
    return { joins: 0, laps: 0, pastTakeOver: 0, waitMsMax: 0 };
  }
  retry(clip: string): void {
    this.retried.push(clip);
  }
  release(): void {}
  dispose(): void {
    this.disposed = true;
  }
  // One picture on, with the hand-over or the end reported to the room.
  tick(): void {
    if (this.paused) return;
    const r = this.step();
    if (r.switched) this.reports.switched(r.switched);
    if (r.ended) this.reports.ended(r.ended);
    else this.reports.picture();
  }
}
