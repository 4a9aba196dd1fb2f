// The sit brain: one per bird. At every sitting picture it decides what follows and at which frame:
// another breath, a mood's action, a look, a sidestep, the doze, or an answer to an intent. Each
// choice is simulated first and cut in at a measured junction.
import { feetOf, type Facing, type Geo } from "./geometry";
import { advance, simulate, tailStart, type Gate, type SimResult } from "./plan";
import { boundary, entryFrame, exitFrame, type Clip } from "./sheet";
import { remember, type CatClips } from "./sets";
import { homeClips, isSafe, joinOK, routeHome, safeSet, sidesteps, stepDirection } from "./worldRoute";
import { birdList } from "./worldTables";

export const ACTION_GAP_S = 1.5;
const FIRST_ACTION_S: [number, number] = [1.5, 4];
const FIRST_LOOK_S: [number, number] = [90, 240];
const LOOK_GAP_S: [number, number] = [300, 420];
const RETRY_S: [number, number] = [0.3, 1];
const STEP_RETRY_S: [number, number] = [20, 40];
const HOVER_GAP_S = 25;
const HOVER_AFTER_CLICK_S = 8;
export const CLICK_LADDER_S = 20;
const CLICK_SERIES_S = 60;
const SLOW_DOZE = 0.55;
const REST_FILLER_S: [number, number] = [1, 3.5];
const STRICT = new Set(["critical", "empty"]);
const RARE_MOODS = new Set(["ready", "normal"]);
export const MIN_FPS = 50;
const HURRY = 1e-6;

export type Pose = "sit" | "stand" | "doze" | "lie" | "curl";

export interface Playing {
  clip: Clip;
  originX: number;
  facing: Facing;
  // The virtual frame on screen (start − 1 until the first picture is up).
  v: number;
}

// What the brain needs of its bird's player.
export interface BirdPlayer {
  playing(): Playing | null;
  hasPending(): boolean;
  cancelQueued(): void;
  setRate(rate: number): void;
  holdingLastPicture(): boolean;
  play(name: string, start: number, x: number, facing: Facing): void;
  queue(name: string, at: number, start: number): boolean;
  x(): number;
  facing(): Facing;
  fade(to: number, seconds: number): void;
}

export interface Switch {
  from: string;
  to: string;
  fromFrame: number;
  toFrame: number;
  waitTicks: number;
  xAfter: number;
  facingAfter: Facing;
  fromHeld?: boolean;
}

export type BrainEvent = { t: string; cat: string } & Record<string, unknown>;

// The room's services to one brain.
export interface BrainRoom {
  now(): number;
  random(): number;
  geo(): Geo;
  gate(): Gate;
  otherActing(): { clips: string[]; lastStart: number };
  // The middle of the other bird's shown body, if it shows one.
  otherMiddle(): number | null;
  setFront(on: boolean): void;
  setBehind(on: boolean): void;
  emit(event: BrainEvent): void;
  later(seconds: number, action: () => void): void;
  onMoodChanged(): void;
}

interface Candidate {
  seq: Clip[];
  action: string;
  kind: "gag" | "click" | "reset" | "look" | "idle";
}

const draw = (r: readonly [number, number], random: () => number) => r[0] + random() * (r[1] - r[0]);
const seqSeconds = (seq: Clip[], from: number) => seq.reduce((s, c, i) => s + (c.frames - (i === 0 ? from : 0)) / c.fps, 0);

function shuffle<T>(items: T[], random: () => number): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

export class SitBrain {
  pose: Pose = "sit";
  want: "sit-idle" | "sleep" = "sit-idle";
  plan: string[] = [];
  mood = "ready";
  layoutHomeX: number | null = null;
  layoutFacing: Facing = 1;
  homeShift = 0;
  spot: { x: number; facing: Facing } | null = null;
  holdAt: number | null = null;
  actionDue = 0;
  actionStartAt = -Infinity;
  actingClip: string | null = null;
  actingUntil = -Infinity;
  pendingIsAction = false;
  lastIdle: string[] = [];
  lastLoops: string[] = [];
  lastRareAt: Record<string, number> = {};
  lookDueAt = 0;
  lookWanted = false;
  gagWanted: string | null = null;
  clickWanted = 0;
  clickStep = 0;
  lastClickAt = -Infinity;
  clickSeries: string[] = [];
  lastHoverAt = -Infinity;
  resetPending = false;
  entered = false;
  sittingSleep = false;
  needsRehome = false;
  frontHeld: "front" | "behind" | null = null;
  frontUntil = 0;
  stepping: { clip: string; x: number; facing: Facing } | null = null;
  stepWanted: string | null = null;
  stepDueAt = 0;
  stepsDone = 0;
  stepRefusals = 0;
  pairHold = false;
  roomMode = "on";
  // Clips left out of the choices after their decoder failed twice.
  broken = new Set<string>();
  private planning = false;
  private finishedFor: string | null = null;

  constructor(readonly name: string, readonly sets: CatClips, readonly player: BirdPlayer, readonly room: BrainRoom, readonly home: number) {}

  get homeX(): number | null {
    return this.spot?.x ?? this.layoutHomeX;
  }
  get homeFacing(): Facing {
    return this.spot?.facing ?? this.layoutFacing;
  }
  get strict(): boolean {
    return STRICT.has(this.mood);
  }
  private get tables() {
    return this.sets.tables;
  }
  private now(): number {
    return this.room.now();
  }
  private emit(t: string, fields: Record<string, unknown> = {}): void {
    this.room.emit({ t, cat: this.name, ...fields });
  }
  private prefs(): string[] {
    return birdList(this.tables.moodPrefs[this.name] ?? {}, this.mood);
  }
  private filler(): number {
    return draw(this.tables.moodFillerS[this.mood] ?? REST_FILLER_S, this.room.random);
  }
  private usable(c: Clip): boolean {
    return !this.broken.has(c.name);
  }

  // The rest clip's origin that shows its rest (last) picture at x.
  private restStart(x: number, facing: Facing): { rest: Clip; start: number; fits: boolean } | null {
    const rest = this.sets.restRef;
    if (!rest) return null;
    const geo = this.room.geo();
    const sim = simulate(geo, [{ clip: rest, from: 0, to: rest.frames }], x, facing, { ...this.room.gate(), obstacles: [], other: null });
    return { rest, start: sim.ok ? 0 : rest.frames - 1, fits: sim.ok };
  }

  enter(): void {
    const rest = this.sets.restRef;
    if (this.entered || !rest || this.layoutHomeX === null) {
      this.emit("error", { error: "no rest clip, or no home", clips: Object.keys(this.sets.byName) });
      return;
    }
    const x = this.homeX!;
    const facing = this.homeFacing;
    const start = this.restStart(x, facing)!.start;
    this.entered = true;
    this.pose = "sit";
    this.plan = [];
    this.player.play(rest.name, start, x, facing);
    this.emit("started", { clip: rest.name, from: null, pose: "sit→sit", waitTicks: 0, fromHeld: false, x, facing, intent: "enter", appear: true, frame: start });
    this.planSitNext();
  }

  // Where the next clip starts when it takes over from the playing one.
  private junction(p: Playing, next: Clip): { at: number; from: number; x: number; facing: Facing } {
    const out = exitFrame(this.tables, this.name, p.clip, next);
    const at = boundary(p.clip, Math.max(0, p.v), out);
    const pos = advance(this.room.geo(), p.clip, p.originX, p.facing, at, next);
    const from = entryFrame(this.tables, this.name, p.clip, next, this.sets.restJunction(p.clip, next));
    return { at, from, x: pos.x, facing: pos.facing };
  }

  private simulateSeq(seq: Clip[], j: { from: number; x: number; facing: Facing }, opts: { bodies: boolean; faces: boolean; asFront?: boolean }): SimResult {
    return simulate(this.room.geo(), seq.map((clip, i) => ({ clip, from: i === 0 ? j.from : 0, to: clip.frames })), j.x, j.facing, this.room.gate(), opts);
  }

  planSitNext(): void {
    if (this.planning) {
      this.room.later(0, () => this.planSitNext());
      return;
    }
    this.planning = true;
    try {
      this.planOnce();
    } finally {
      this.planning = false;
    }
  }

  private planOnce(): void {
    const p = this.player.playing();
    if (this.pairHold || this.plan.length || this.player.hasPending() || !p || p.clip.endsIn !== "sit") return;
    const now = this.now();
    const b = boundary(p.clip, Math.max(0, p.v), exitFrame(this.tables, this.name, p.clip, null));
    const left = Math.max(0, b - p.v - 1) / p.clip.fps;
    // Walks (holdForWalk) and standing or lying routes belong to the cats; the birds only sit.

    if (this.needsRehome && !this.sittingSleep && this.want === "sit-idle") {
      this.rehome(false, true);
      return;
    }

    const doze = this.sets.doze;
    if (this.sittingSleep && doze && this.holdAt === null && p.clip !== doze.into && p.clip !== doze.loop) {
      const j = this.junction(p, doze.into);
      if (joinOK(this.sets, p.clip, doze.into) && this.simulateSeq([doze.into, doze.loop], j, { bodies: false, faces: true }).ok && this.player.queue(doze.into.name, j.at, j.from)) {
        this.plan = [doze.loop.name];
        this.emit("queued", { clip: doze.into.name, after: p.clip.name, kind: "doze", plan: [...this.plan], atFrame: j.at });
        return;
      }
    }
    if (this.sittingSleep && !doze) this.player.setRate(SLOW_DOZE);

    if (this.actionDue === 0) this.actionDue = now + draw(FIRST_ACTION_S, this.room.random);

    if (this.frontHeld && now + left >= this.frontUntil && (this.frontHeld === "front" || p.clip.name !== this.actingClip)) {
      if (this.frontHeld === "front") this.room.setFront(false);
      else this.room.setBehind(false);
      this.frontHeld = null;
      this.emit("front", { front: false, behind: false, action: this.actingClip });
    }

    if (this.want === "sit-idle" && this.holdAt === null && now + left >= this.actionDue) {
      const other = this.room.otherActing();
      const gap = now + left - other.lastStart;
      if (Math.abs(gap) < ACTION_GAP_S) {
        this.emit("refused", { why: `other cat started ${Math.abs(gap).toFixed(1)} s before`, tried: [] });
        this.actionDue = other.lastStart + ACTION_GAP_S;
      } else if (this.tryAction(p, now, left)) {
        return;
      }
    }
    this.breathe(p, now);
  }

  private asked(): boolean {
    return this.gagWanted !== null || this.clickWanted > 0 || this.resetPending || this.lookWanted;
  }

  private candidates(now: number, left: number): Candidate[] {
    const sets = this.sets;
    const asked: Candidate[] = [];
    const seqOf = (name: string) => sets.actionSeq(name);
    const push = (list: Candidate[], name: string, kind: Candidate["kind"]) => {
      const seq = seqOf(name);
      if (seq) list.push({ seq, action: name, kind });
    };
    if (this.gagWanted) push(asked, this.gagWanted, "gag");
    if (this.clickWanted > 0) {
      const ladder = birdList(this.tables.clickLadder, this.name);
      const at = Math.min(this.clickWanted - 1, ladder.length - 1);
      const rotated = at >= 0 ? [...ladder.slice(at), ...ladder.slice(0, at)] : [];
      const rest = [...sets.sitIdles.map((c) => c.name), ...sets.standActionSeqs.map((s) => s[1]!.name)].filter((n) => !ladder.includes(n));
      for (const name of [...rotated, ...rest]) if (!this.clickSeries.includes(name)) push(asked, name, "click");
    }
    if (this.resetPending) for (const name of birdList(this.tables.resetActions, this.name)) push(asked, name, "reset");
    this.gagWanted = null;
    this.clickWanted = 0;
    this.resetPending = false;

    const looks = sets.looks.filter((c) => this.usable(c));
    let pool: Candidate[];
    if (this.lookWanted) {
      this.lookWanted = false;
      const look = looks[Math.floor(this.room.random() * looks.length)];
      pool = look ? [{ seq: [look], action: look.name, kind: "look" }] : [];
    } else {
      pool = this.moodPool(now, left, looks);
    }
    const allowed24 = new Set(this.tables.allowed24);
    return [...asked, ...pool].filter((c) => c.seq.every((clip) => this.usable(clip) && (clip.fps >= MIN_FPS || allowed24.has(clip.name))));
  }

  private moodPool(now: number, left: number, looks: Clip[]): Candidate[] {
    const t = this.tables;
    const prefs = this.prefs();
    const other = new Set(this.room.otherActing().clips);
    const actions = [...this.sets.sitIdles.map((c) => [c] as Clip[]), ...this.sets.standActionSeqs];
    const allowed = actions.filter((seq) => {
      const name = (seq.length === 1 ? seq[0] : seq[1])!.name;
      const rare = t.rareGapS[name];
      const preferred = prefs.includes(name);
      const gapPassed = rare === undefined || now + left - (this.lastRareAt[name] ?? -Infinity) >= rare;
      if (rare !== undefined && !preferred && !(RARE_MOODS.has(this.mood) && gapPassed)) return false;
      if (t.special.includes(name) && !(preferred && gapPassed)) return false;
      const only = t.onlyInMoods[name];
      if (only && !only.includes(this.mood)) return false;
      if (other.has(name)) return false;
      return !(this.strict && prefs.length && !preferred);
    });
    const named = allowed.map((seq): Candidate => ({ seq, action: (seq.length === 1 ? seq[0] : seq[1])!.name, kind: "idle" }));
    const fresh = (c: Candidate) => !this.lastIdle.includes(c.action);
    // Stale ones least recently played first: lastIdle is newest first.
    const stale = (list: Candidate[]) => list.filter((c) => !fresh(c)).sort((a, b) => this.lastIdle.indexOf(b.action) - this.lastIdle.indexOf(a.action));
    const pref = named.filter((c) => prefs.includes(c.action));
    const others = named.filter((c) => !prefs.includes(c.action));
    const ordered = [...shuffle(pref.filter(fresh), this.room.random), ...stale(pref), ...shuffle(others.filter(fresh), this.room.random), ...stale(others)];
    if (this.lookDueAt === 0) this.lookDueAt = now + draw(FIRST_LOOK_S, this.room.random);
    if (now + left >= this.lookDueAt && !this.strict && looks.length) {
      const look = looks[Math.floor(this.room.random() * looks.length)]!;
      ordered.unshift({ seq: [look], action: look.name, kind: "look" });
    }
    return ordered;
  }

  private tryAction(p: Playing, now: number, left: number): boolean {
    if (!this.asked() && this.tables.isSet && this.trySidestep(p, now, left)) return true;
    const list = this.candidates(now, left);
    const reasons: string[] = [];
    const gate = this.room.gate();
    for (const c of list) {
      const first = c.seq[0]!;
      if (this.tables.isSet && (!joinOK(this.sets, p.clip, first) || !isSafe(this.sets, first))) {
        reasons.push(`${first.name}: no allowed junction from ${p.clip.name}`);
        continue;
      }
      const j = this.junction(p, first);
      let sim = this.simulateSeq(c.seq, j, { bodies: false, faces: true });
      let order: "front" | "behind" | null = null;
      if (!sim.ok && !gate.inFront && sim.why.startsWith("its face would go behind")) {
        const again = this.simulateSeq(c.seq, j, { bodies: false, faces: true, asFront: true });
        if (again.ok) [sim, order] = [again, "front"];
      } else if (!sim.ok && gate.inFront && this.strict && sim.why.startsWith("would cover the other cat's face")) {
        const again = this.simulateSeq(c.seq, j, { bodies: false, faces: true, asFront: false });
        if (again.ok) [sim, order] = [again, "behind"];
      }
      if (!sim.ok) {
        reasons.push(sim.why);
        continue;
      }
      if (!this.player.queue(first.name, j.at, j.from)) {
        reasons.push(`${first.name}: not queued`);
        continue;
      }
      const start = now + left;
      if (order === "front") this.room.setFront(true);
      if (order === "behind") this.room.setBehind(true);
      if (c.kind === "click") this.clickSeries.push(c.action);
      if (c.kind === "look") this.lookDueAt = start + draw(LOOK_GAP_S, this.room.random);
      if (this.tables.rareGapS[c.action] !== undefined) this.lastRareAt[c.action] = start;
      if (c.kind !== "look") this.lastIdle = remember(this.lastIdle, c.action, this.sets.idleMemory);
      this.plan = c.seq.slice(1).map((s) => s.name);
      this.pendingIsAction = true;
      this.actionStartAt = start;
      this.actingClip = c.action;
      this.actingUntil = start + seqSeconds(c.seq, j.from);
      this.actionDue = this.actingUntil + this.filler();
      if (order) {
        this.frontHeld = order;
        this.frontUntil = this.actingUntil;
        this.emit("front", { front: order === "front", behind: order === "behind", action: c.action });
      }
      this.emit("queued", {
        clip: first.name, after: p.clip.name, kind: "action", action: c.action, startAt: start, plan: [...this.plan], refusedFirst: reasons,
        feet: [sim.feetMin, sim.feetMax], body: [sim.bodyMin, sim.bodyMax], panel: gate.limits, from: j.from, atFrame: j.at,
      });
      return true;
    }
    if (list.length === 0 || this.strict) {
      if (reasons.length) this.emit("refused", { why: "no action of the mood fits now", tried: reasons });
      this.actionDue = now + left + this.filler();
    } else {
      this.emit("refused", { why: "no action fits now", tried: reasons });
      this.actionDue = now + left + draw(RETRY_S, this.room.random);
    }
    return false;
  }

  private breathe(p: Playing, now: number): void {
    const sets = this.sets;
    const isBreath = sets.sitBreaths.includes(p.clip);
    if (isBreath && p.clip.loop) {
      this.holdAt = now + Math.max(0.5, this.actionDue - now);
      return;
    }
    const reachable = sets.sitBreaths.filter((c) => this.usable(c) && joinOK(sets, p.clip, c));
    const fresh = reachable.filter((c) => !this.lastLoops.includes(c.name));
    const choices = [...shuffle(fresh, this.room.random), ...shuffle(reachable.filter((c) => !fresh.includes(c)), this.room.random)];
    for (const c of choices) {
      if (this.queueSimple(p, c, "breathe")) {
        this.lastLoops = remember(this.lastLoops, c.name, sets.loopMemory);
        return;
      }
    }
    if (this.tables.isSet) {
      const hop = isBreath ? null : routeHome(sets, p.clip);
      if (hop && this.queueSimple(p, hop, "route")) return;
      if (Object.hasOwn(this.tables.selfJoins[this.name] ?? {}, p.clip.name) && this.queueSimple(p, p.clip, "breathe", false)) return;
      this.holdAt = now + 0.5;
      return;
    }
    const at = boundary(p.clip, Math.max(0, p.v), exitFrame(this.tables, this.name, p.clip, p.clip));
    if (this.player.queue(p.clip.name, at, tailStart(this.room.geo(), p.clip))) this.emit("queued", { clip: p.clip.name, after: p.clip.name, kind: "breathe", atFrame: at });
  }

  private queueSimple(p: Playing, c: Clip, kind: string, test = true): boolean {
    const j = this.junction(p, c);
    if (test && !this.simulateSeq([c], j, { bodies: false, faces: true }).ok) return false;
    if (!this.player.queue(c.name, j.at, j.from)) return false;
    this.pendingIsAction = false;
    this.emit("queued", { clip: c.name, after: p.clip.name, kind, from: j.from, atFrame: j.at });
    return true;
  }

  private trySidestep(p: Playing, now: number, left: number): boolean {
    if (this.sittingSleep || this.want !== "sit-idle") {
      this.stepWanted = null;
      return false;
    }
    const t = this.tables;
    const gap = () => draw(t.stepGapS, this.room.random);
    if (this.stepDueAt === 0) this.stepDueAt = now + left + gap();
    const homeX = this.layoutHomeX ?? this.player.x();
    const x = this.player.x();
    const offHome = this.spot !== null;
    const asked = this.stepWanted;
    const due = now + left >= this.stepDueAt && (t.stepMoods.includes(this.mood) || offHome);
    if (!asked && !due) return false;
    const all = sidesteps(this.sets).filter((c) => this.usable(c));
    if (!asked && !offHome && new Set(all.map((c) => stepDirection(c, p.facing)).filter((d) => d !== 0)).size < 2) {
      this.stepDueAt += gap();
      return false;
    }
    this.stepWanted = null;
    // Due at home with nothing asked: either way will do.
    const dir = !asked && !offHome ? (this.room.random() < 0.5 ? -1 : 1) : this.stepWay(asked, x, homeX);
    const reasons: string[] = [];
    let rightWay = false;
    if (dir !== 0) {
      for (const c of shuffle(all, this.room.random)) {
        if (!joinOK(this.sets, p.clip, c) || !isSafe(this.sets, c)) {
          reasons.push(`${c.name}: no allowed junction from ${p.clip.name}`);
          continue;
        }
        if (stepDirection(c, p.facing) !== dir) {
          reasons.push(`${c.name}: goes the other way`);
          continue;
        }
        rightWay = true;
        const route = this.routeBack(c);
        if (!route) {
          reasons.push(`${c.name}: no allowed way back to rest`);
          continue;
        }
        const j = this.junction(p, c);
        const sim = this.simulateSeq(route, j, { bodies: true, faces: true });
        if (!sim.ok) {
          reasons.push(sim.why);
          continue;
        }
        if (!this.player.queue(c.name, j.at, j.from)) {
          reasons.push(`${c.name}: not queued`);
          continue;
        }
        const start = now + left;
        this.plan = route.slice(1).map((r) => r.name);
        this.pendingIsAction = true;
        this.stepping = { clip: c.name, x: sim.endX, facing: sim.endFacing };
        this.actionStartAt = start;
        this.actingClip = c.name;
        this.actingUntil = start + seqSeconds(route, j.from);
        this.actionDue = this.actingUntil + this.filler();
        this.stepDueAt = this.actingUntil + gap();
        const limits = this.room.gate().limits;
        this.emit("queued", {
          clip: c.name, after: p.clip.name, kind: "step", startAt: start, route: route.map((r) => r.name), asked, dir, plan: [...this.plan],
          feet: [sim.feetMin, sim.feetMax], spot: sim.endX - limits[0], atFrame: j.at,
        });
        return true;
      }
    }
    this.stepRefusals++;
    this.stepDueAt = now + left + draw(STEP_RETRY_S, this.room.random);
    this.emit("refused", { intent: "step", why: rightWay ? "no sidestep fits here now" : "no sidestep this way", tried: reasons, asked });
    return false;
  }

  // The way an asked sidestep goes: −1, +1, or 0 when there is nowhere to go.
  private stepWay(asked: string | null, x: number, homeX: number): -1 | 0 | 1 {
    const toward = (target: number, within: number): -1 | 0 | 1 => (Math.abs(target - x) <= within ? 0 : target > x ? 1 : -1);
    if (asked === "left") return -1;
    if (asked === "right") return 1;
    if (asked === "home" || asked === null) return toward(homeX, 1);
    if (asked === "partner" || asked === "away") {
      const mid = this.room.otherMiddle();
      if (mid === null) return 0;
      const d = toward(mid, 0);
      return asked === "partner" ? d : (-d as -1 | 0 | 1);
    }
    if (asked.startsWith("toward:")) {
      const f = Number(asked.slice(7));
      if (!/^\d*\.?\d+$/.test(asked.slice(7)) || !Number.isFinite(f)) return 0;
      const [a, b] = this.room.gate().limits;
      return toward(a + Math.min(1, Math.max(0, f)) * (b - a), 4);
    }
    return 0;
  }

  // A sidestep and the hops that bring it back to a clip that cuts to rest: at most 4 clips.
  private routeBack(step: Clip): Clip[] | null {
    const home = [...homeClips(this.sets)].map((n) => this.sets.clip(n)!);
    const route = [step];
    while (route.length <= 4) {
      const last = route[route.length - 1]!;
      if (home.some((h) => joinOK(this.sets, last, h))) return route;
      const hop = routeHome(this.sets, last);
      if (!hop || route.includes(hop) || route.length === 4) return null;
      route.push(hop);
    }
    return null;
  }

  onHold(): void {
    this.holdAt = null;
    if (this.pairHold || this.plan.length || this.player.hasPending()) return;
    const p = this.player.playing();
    if (p && this.want === "sit-idle" && this.sets.sitIdles.length === 0 && this.sets.sitBreaths.length > 1) {
      const other = this.sets.sitBreaths.find((c) => c !== p.clip && joinOK(this.sets, p.clip, c));
      if (other && this.queueSimple(p, other, "breathe")) {
        this.actionDue = this.now() + draw([6, 14], this.room.random);
        return;
      }
    }
    this.planSitNext();
  }

  switched(s: Switch): void {
    this.pendingIsAction = false;
    if (this.finishedFor !== s.from) this.emit("finished", { clip: s.from, holding: false });
    this.finishedFor = null;
    const to = this.sets.clip(s.to);
    if (!to) return;
    this.setPose(((s.toFrame === 0 ? to.startsIn : to.endsIn) ?? "sit") as Pose, "clip");
    const fields: Record<string, unknown> = { clip: s.to, from: s.from, pose: `${to.startsIn}→${to.endsIn}`, waitTicks: s.waitTicks, fromHeld: s.fromHeld ?? false, x: s.xAfter, facing: s.facingAfter };
    if (this.tables.reportFrames) Object.assign(fields, { frame: s.toFrame, fromFrame: s.fromFrame });
    this.emit("started", fields);
    if (this.plan[0] === s.to) this.plan.shift();
    const doze = this.sets.doze;
    if (doze && to === doze.into) this.player.setRate(1);
    const prev = this.sets.clip(s.from);
    const travels = (c: Clip | null) => !!c && ((c.travelNetPx ?? 0) !== 0 || (c.travelPx?.length ?? 0) > 0);
    if (this.tables.isSet && this.stepping && travels(prev) && !travels(to)) this.endStep(s);
    if (doze && to === doze.loop && this.plan.length === 0) return;
    if (this.queuePlanned()) return;
    if (to.endsIn === "sit") this.planSitNext();
  }

  // The plan's next clip, queued at the playing clip's junction into it.
  private queuePlanned(): boolean {
    const name = this.plan[0];
    const p = this.player.playing();
    const next = name ? this.sets.clip(name) : null;
    if (!next || !p) return false;
    const j = this.junction(p, next);
    if (this.player.queue(next.name, j.at, j.from)) this.emit("queued", { clip: next.name, after: p.clip.name, kind: "plan", plan: [...this.plan], atFrame: j.at });
    return true;
  }

  private endStep(s: Switch): void {
    const home = this.layoutHomeX;
    const atHome = home !== null && Math.abs(s.xAfter - home) <= 1.5 && s.facingAfter === this.layoutFacing;
    this.spot = atHome ? null : { x: s.xAfter, facing: s.facingAfter };
    this.stepping = null;
    this.stepsDone++;
    const limits = this.room.gate().limits;
    this.emit("stepped", { spot: this.spot ? [this.spot.x - limits[0], this.spot.facing] : [], homeOffPt: home === null ? 0 : s.xAfter - home });
  }

  ended(clip: string): void {
    this.finishedFor = clip;
    this.emit("finished", { clip, holding: true });
    if (this.queuePlanned()) return;
    const c = this.sets.clip(clip);
    this.poseReached((c?.endsIn ?? "sit") as Pose);
  }

  private poseReached(pose: Pose): void {
    this.setPose(pose, "reached");
    if (pose === "sit" && this.needsRehome) this.rehome(false, false);
    else if (pose === "sit") this.planSitNext();
  }

  private setPose(pose: Pose, why: string): void {
    if (pose === this.pose) return;
    this.pose = pose;
    this.emit("pose", { pose, why });
  }

  // Makes the next due action due now and plans at once when the bird rests on a sitting clip.
  private hurry(): void {
    this.actionDue = HURRY;
    const p = this.player.playing();
    if (!this.entered || this.pairHold || this.pose !== "sit" || this.plan.length || !p || p.clip.endsIn !== "sit") return;
    this.holdAt = null;
    if (this.player.hasPending() && !this.pendingIsAction) this.player.cancelQueued();
    if (!this.player.hasPending()) this.planSitNext();
  }

  beginDoze(): void {
    if (this.sittingSleep) return;
    this.sittingSleep = true;
    if (!this.sets.doze) this.player.setRate(SLOW_DOZE);
    this.emit("pose", { pose: "sit-asleep", why: "sleep" });
    if (this.pose === "sit" && !this.plan.length) {
      if (this.player.hasPending() && !this.pendingIsAction) this.player.cancelQueued();
      if (!this.player.hasPending()) this.planSitNext();
    }
  }

  endDoze(): void {
    if (!this.sittingSleep) return;
    this.sittingSleep = false;
    this.player.setRate(1);
    const doze = this.sets.doze;
    const p = this.player.playing();
    if (doze && p && (p.clip === doze.into || p.clip === doze.loop)) {
      this.player.cancelQueued();
      this.plan = [doze.out.name];
      const j = this.junction(p, doze.out);
      this.player.queue(doze.out.name, j.at, j.from);
      this.emit("queued", { clip: doze.out.name, after: p.clip.name, kind: "doze", plan: [...this.plan], atFrame: j.at });
      this.emit("pose", { pose: "sit", why: "wake" });
      return;
    }
    if (doze && this.plan.length === 1 && this.plan[0] === doze.loop.name) {
      this.plan = [];
      this.player.cancelQueued();
    }
    this.actionDue = this.now() + draw([1, 3], this.room.random);
    this.emit("pose", { pose: "sit", why: "wake" });
    if (this.pose === "sit") this.planSitNext();
  }

  // Puts the bird (back) home: at once while unseen, else faded out and in.
  rehome(unseen: boolean, force: boolean): void {
    this.pairHold = false;
    const rest = this.sets.restRef;
    const homeX = this.layoutHomeX;
    if (homeX === null || !rest || !this.entered) return;
    const facing = this.layoutFacing;
    const p = this.player.playing();
    const doze = this.sets.doze;
    const x = this.player.x();
    if (doze && p && (p.clip === doze.loop || p.clip === doze.into) && this.sittingSleep) {
      if (Math.abs(x - homeX) <= 1 && this.player.facing() === facing) return;
      this.player.play(p.clip.name, Math.max(0, p.v) % p.clip.frames, homeX, facing);
      this.emit("rehomed", { x: homeX, unseen, pose: this.pose, clip: p.clip.name });
      return;
    }
    const feet = p ? feetOf({ geo: this.room.geo(), clip: p.clip, frame: Math.max(0, p.v) % p.clip.frames, x, facing: this.player.facing() }) : null;
    const limits = this.room.gate().limits;
    const offPerch = !!feet && (feet[0] < limits[0] - 0.5 || feet[1] > limits[1] + 0.5);
    const off = Math.abs(x - homeX) > 1 || this.player.facing() !== facing || offPerch;
    if (!off && !this.needsRehome) return;
    if (!off) {
      this.needsRehome = false;
      return;
    }
    if (!(this.player.holdingLastPicture() || this.player.hasPending() || offPerch || force || this.sittingSleep || unseen)) {
      this.needsRehome = true;
      return;
    }
    const place = () => {
      this.player.cancelQueued();
      this.plan = [];
      this.stepping = null;
      this.spot = null;
      this.needsRehome = false;
      this.player.play(rest.name, tailStart(this.room.geo(), rest), homeX, facing);
      this.setPose("sit", "rehome");
      this.emit("rehomed", { x: homeX, unseen, pose: this.pose, clip: rest.name });
      this.planSitNext();
    };
    if (unseen) {
      place();
      return;
    }
    this.player.fade(0, 0.3);
    this.room.later(0.32, () => {
      place();
      this.room.later(0.35, () => this.player.fade(1, 0.45));
    });
  }

  intent(text: string): boolean {
    const now = this.now();
    if (text === "room:on" || text === "room:off") {
      this.roomMode = text.slice(5);
      return true;
    }
    if (text === "exit" || text === "enter") return false;
    if (text === "sit-idle" || text === "wake") {
      this.want = "sit-idle";
      if (this.sittingSleep) this.endDoze();
      return true;
    }
    if (text === "sleep") {
      if (!this.sets.doze && !this.sets.sleepPath("sit")) {
        this.emit("unavailable", { intent: text, why: "no clip from sit to standing (sitUp / tõuseb), no sleepIn and no sitting doze" });
        return false;
      }
      this.want = "sleep";
      // The birds have no lying route, so they always sleep sitting.
      this.emit("planned", { intent: text, style: "sit", clips: this.sets.doze ? [this.sets.doze.into.name, this.sets.doze.loop.name] : [], why: "lying down and back does not fit at this width" });
      this.beginDoze();
      return true;
    }
    if (text.startsWith("step:")) {
      if (!this.tables.isSet || this.want !== "sit-idle" || sidesteps(this.sets).length === 0) {
        this.emit("unavailable", { intent: text, why: sidesteps(this.sets).length === 0 ? "no sidestep clips on this Linux machine" : "not now" });
        return false;
      }
      this.stepWanted = text.slice(5);
      this.hurry();
      return true;
    }
    if (text.startsWith("mood:")) {
      let mood = text.slice(5);
      if (mood === "reset") {
        this.resetPending = true;
        mood = "ready";
      }
      if (!Object.hasOwn(this.tables.moodFillerS, mood)) mood = "ready";
      if (mood !== this.mood) {
        const wasLow = this.mood === "low";
        this.mood = mood;
        this.emit("mood", { mood });
        if (wasLow !== (mood === "low")) this.room.onMoodChanged();
      }
      if (this.resetPending) this.hurry();
      return true;
    }
    if (text.startsWith("gag:")) return this.gag(text.slice(4));
    if (text === "click" || text === "greet") {
      if (this.want === "sleep" || this.sittingSleep || this.pose === "lie") {
        this.want = "sit-idle";
        const asleep = this.sittingSleep;
        this.endDoze();
        this.emit("clicked", { asleep: true, wakeLook: false, woke: true, walkAsked: false });
        return true;
      }
      const step = text === "greet" || now - this.lastClickAt > CLICK_LADDER_S ? 1 : this.clickStep + 1;
      if (text === "click") this.emit("clickAnswer", { step });
      if (step === 1) this.clickSeries = now - this.lastClickAt <= CLICK_SERIES_S ? this.clickSeries.slice(-1) : [];
      this.lastClickAt = now;
      this.clickStep = step;
      this.clickWanted = step;
      this.hurry();
      return true;
    }
    if (text === "hover" || text === "look") {
      const look = text === "look";
      if (look && this.sets.looks.length === 0) {
        this.emit("unavailable", { intent: text, why: "no look-at-you clip from sit" });
        return false;
      }
      if (look && this.pose !== "sit") {
        this.emit("unavailable", { intent: text, why: "not sitting" });
        return false;
      }
      const p = this.player.playing();
      const lookOn = !!p && this.sets.looks.includes(p.clip);
      // A look already on its way answers the hover: another one could not follow it.
      const lookQueued = this.lookWanted || (this.player.hasPending() && this.pendingIsAction && this.sets.looks.some((c) => c.name === this.actingClip));
      if (!look) {
        const ok = this.tables.hoverLook.includes(this.name) && !this.strict && this.pose === "sit" && this.want !== "sleep" && !this.sittingSleep &&
          this.sets.looks.length > 0 && now - this.lastHoverAt > HOVER_GAP_S && now - this.lastClickAt >= HOVER_AFTER_CLICK_S && !lookOn && !lookQueued;
        if (!ok) return false;
        this.lastHoverAt = now;
      }
      this.emit("hoverLook");
      this.lookWanted = true;
      if (p && p.clip.endsIn === "sit" && !this.plan.length && this.player.hasPending() && !this.pendingIsAction) this.player.cancelQueued();
      this.actionDue = HURRY;
      if (!this.player.hasPending()) this.planSitNext();
      return true;
    }
    this.emit("unavailable", { intent: text, why: "unknown intent" });
    return false;
  }

  private gag(name: string): boolean {
    const refuse = (why: string) => {
      this.emit("unavailable", { intent: `gag:${name}`, why });
      return false;
    };
    if (this.strict) return refuse(`not in mood ${this.mood}`);
    const clip = this.sets.clip(name);
    if (!clip) return refuse("no such clip on this Linux machine");
    const seq = this.sets.actionSeq(name);
    if (!seq || seq.some((c) => c.fps < MIN_FPS && !this.tables.allowed24.includes(c.name))) return refuse("not an action this cat plays from sitting");
    const p = this.player.playing();
    if (p && this.pose === "sit") {
      const sim = this.simulateSeq(seq, this.junction(p, seq[0]!), { bodies: false, faces: true });
      if (!sim.ok) return refuse(`does not fit here: ${sim.why}`);
    }
    this.gagWanted = name;
    this.hurry();
    return true;
  }

  // A clip whose decoder failed twice is left out of the bird's choices.
  leaveOut(clip: string): void {
    this.broken.add(clip);
    this.plan = this.plan.filter((n) => n !== clip);
  }

  report(): Record<string, unknown> {
    const p = this.player.playing();
    const limits = this.room.gate().limits;
    const out: Record<string, unknown> = {
      cat: this.name, pose: this.sittingSleep ? "sit-asleep" : this.pose, want: this.want, clip: p?.clip.name ?? null, plan: [...this.plan],
      walking: false, walksDone: 0, walkRefusals: 0, walkLog: [], away: false, exitsDone: 0, entriesDone: 0, roomMode: this.roomMode, walkMode: "room",
      spot: this.spot ? [this.spot.x - limits[0], this.spot.facing] : [], layoutFacing: this.layoutFacing,
      sitIdles: this.sets.sitIdles.map((c) => c.name), sitLooks: this.sets.looks.map((c) => c.name),
      canSleep: !!this.sets.doze || !!this.sets.sleepPath("sit"), lieFits: false, sleepStyle: this.want === "sleep" ? "sit" : "",
      curlRoute: !!this.sets.curlRoute, x: this.player.x(), facing: this.player.facing(), homeX: this.homeX ?? -1, homeShift: this.homeShift,
      panel: limits, leftOut: [...this.broken],
    };
    if (this.tables.isSet) {
      Object.assign(out, {
        stepsDone: this.stepsDone, stepRefusals: this.stepRefusals, sidesteps: sidesteps(this.sets).map((c) => c.name),
        breaths: this.sets.sitBreaths.map((c) => c.name), restRef: this.sets.restRef?.name ?? null, mood: this.mood, safe: [...safeSet(this.sets)].sort(),
      });
    }
    return out;
  }
}

