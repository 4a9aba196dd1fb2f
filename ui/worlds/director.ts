// The director: which behaviour of a catalogue plays next and when, and when the birds nap. Pure
// functions over a memory record; the caller keeps the record and passes the uniform random.
import type { Mood } from "./engine";
import { TIERS, type Behaviour, type Ladder, type Tier } from "./catalogues/types";

export const DIRECTOR_KEY = "world.director";
// Stands for "never seen" so that the stored record stays plain JSON (Infinity would become null).
export const NEVER_SEEN = Number.MAX_SAFE_INTEGER;

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const STEP_MAX_MS = 5_000;
const SLEEP_AFTER_MS = 300_000;
const NAP_MS: Range = [120_000, 300_000];
const AWAKE_AFTER_NAP_MS: Range = [360_000, 600_000];
const OPENING_AWAY_MS = 20_000;
const HABIT_OPENS = 6;
const OWED_GREETING_MS = 8_000;
const KEPT_OPENS = 12;
const KEPT_RECENT = 4;

type Range = [number, number];

interface TierRhythm {
  gap: Range;
  cooldown: number;
  perDay: number;
  freshness: number;
}

export const RHYTHM: Record<Tier, TierRhythm> = {
  small: { gap: [7_000, 24_000], cooldown: 30_000, perDay: Infinity, freshness: 480_000 },
  act: { gap: [25_000, 55_000], cooldown: 150_000, perDay: Infinity, freshness: 2_400_000 },
  rare: { gap: [360_000, 720_000], cooldown: 2_400_000, perDay: 12, freshness: 21_600_000 },
  legend: { gap: [432_000_000, 777_600_000], cooldown: 1_814_400_000, perDay: 1, freshness: 2_592_000_000 },
};

export const TEMPO: Record<Mood, number> = {
  ready: 1, normal: 1, low: 0.75, critical: 0.6, empty: 1.7, waiting: 0.85, stale: 1.2, error: 1.3, unknown: 1.2,
};

export function tempoOf(mood: Mood): number {
  return Object.hasOwn(TEMPO, mood) ? TEMPO[mood] : 1;
}

export type Random = () => number;
type PerTier<T> = Record<Tier, T>;
type Paced = "small" | "act" | "rare";

export interface DirectorMemory {
  v: 1;
  seenMs: number;
  nextAt: Record<Paced, number>;
  legendDueAt: number;
  lastShown: Record<string, number>;
  shown: Record<string, number>;
  day: string;
  today: PerTier<number>;
  opens: number[];
  recent: PerTier<string[]>;
  wasVisible: boolean;
  lastStepAt: number;
  lastSeenAt: number;
  openSince: number;
  owedOpenAt?: number;
  owedAwayMs?: number;
  napEndsAt?: number;
  noNapBefore?: number;
}

export interface Signals {
  now: number;
  visible: boolean;
  moods: { a: Mood; b: Mood };
  busy: boolean;
  pointerIdleMs: number;
  sleepAfterMs?: number;
  hour: number;
  day: string;
}

export interface Step {
  play: Behaviour | null;
  why: string;
  asleep: boolean;
  memory: DirectorMemory;
}

// The local date in the form of the record's day field.
export function dayOf(date: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

const zeros = (): PerTier<number> => ({ small: 0, act: 0, rare: 0, legend: 0 });
const within = (r: Range, draw: number) => r[0] + (r[1] - r[0]) * draw;

export function newMemory(now: number, random: Random): DirectorMemory {
  return {
    v: 1,
    seenMs: 0,
    nextAt: { small: 4_000, act: 30_000, rare: 360_000 },
    legendDueAt: now + (2 + 2 * random()) * DAY_MS,
    lastShown: {},
    shown: {},
    day: "",
    today: zeros(),
    opens: [],
    recent: { small: [], act: [], rare: [], legend: [] },
    wasVisible: false,
    lastStepAt: now,
    lastSeenAt: 0,
    openSince: now,
  };
}

const isObject = (x: unknown): x is Record<string, unknown> => typeof x === "object" && x !== null && !Array.isArray(x);
const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
const numbersIn = (x: unknown): x is Record<string, number> => isObject(x) && Object.values(x).every(finite);

// Accepts only a record of this version with every field of its type; the owed greeting never
// survives a reload.
export function restore(parsed: unknown): DirectorMemory | null {
  if (!isObject(parsed) || parsed.v !== 1) return null;
  const { nextAt, today, recent } = parsed;
  if (!isObject(nextAt) || !isObject(today) || !isObject(recent)) return null;
  const scalars = [parsed.seenMs, nextAt.small, nextAt.act, nextAt.rare, parsed.legendDueAt, parsed.lastStepAt, parsed.lastSeenAt, parsed.openSince];
  if (!scalars.every(finite)) return null;
  if (!numbersIn(parsed.lastShown) || !numbersIn(parsed.shown) || typeof parsed.day !== "string") return null;
  if (!TIERS.every((t) => finite(today[t]) && Array.isArray(recent[t]) && (recent[t] as unknown[]).every((id) => typeof id === "string"))) return null;
  if (!Array.isArray(parsed.opens) || !parsed.opens.every(finite)) return null;
  const memory: DirectorMemory = {
    v: 1,
    seenMs: parsed.seenMs as number,
    nextAt: { small: nextAt.small as number, act: nextAt.act as number, rare: nextAt.rare as number },
    legendDueAt: parsed.legendDueAt as number,
    lastShown: { ...parsed.lastShown },
    shown: { ...parsed.shown },
    day: parsed.day,
    today: { small: today.small as number, act: today.act as number, rare: today.rare as number, legend: today.legend as number },
    opens: [...(parsed.opens as number[])],
    recent: { small: [...(recent.small as string[])], act: [...(recent.act as string[])], rare: [...(recent.rare as string[])], legend: [...(recent.legend as string[])] },
    wasVisible: false,
    lastStepAt: parsed.lastStepAt as number,
    lastSeenAt: parsed.lastSeenAt as number,
    openSince: parsed.openSince as number,
  };
  if (finite(parsed.napEndsAt)) memory.napEndsAt = parsed.napEndsAt;
  if (finite(parsed.noNapBefore)) memory.noNapBefore = parsed.noNapBefore;
  return memory;
}

// The stored text as the caller read it from local storage; anything that does not restore
// (missing, bad JSON, another version) gives a new record.
export function loadMemory(text: string | null, now: number, random: Random): DirectorMemory {
  if (text !== null) {
    try {
      const memory = restore(JSON.parse(text));
      if (memory) return memory;
    } catch {
      // unreadable: replaced below
    }
  }
  return newMemory(now, random);
}

function copy(m: DirectorMemory): DirectorMemory {
  return {
    ...m,
    nextAt: { ...m.nextAt },
    lastShown: { ...m.lastShown },
    shown: { ...m.shown },
    today: { ...m.today },
    opens: [...m.opens],
    recent: { small: [...m.recent.small], act: [...m.recent.act], rare: [...m.recent.rare], legend: [...m.recent.legend] },
  };
}

function clearOwed(m: DirectorMemory): void {
  delete m.owedOpenAt;
  delete m.owedAwayMs;
}

function newDay(m: DirectorMemory, day: string): void {
  if (m.day === day) return;
  m.day = day;
  m.today = zeros();
}

function inHours(hours: [number, number], hour: number): boolean {
  const [from, to] = hours;
  return from <= to ? hour >= from && hour < to : hour >= from || hour < to;
}

function eligible(b: Behaviour, m: DirectorMemory, s: Signals, asleep: boolean): boolean {
  if (b.moods && !b.actors.every((actor) => b.moods!.includes(s.moods[actor]))) return false;
  if (b.hours && !inHours(b.hours, s.hour)) return false;
  if (asleep ? b.asleep !== "also" && b.asleep !== "only" : b.asleep === "only") return false;
  const rhythm = RHYTHM[b.tier];
  if (m.today[b.tier] >= rhythm.perDay) return false;
  const last = m.lastShown[b.id];
  return last === undefined || s.now - last >= rhythm.cooldown;
}

function chance(b: Behaviour, m: DirectorMemory, now: number): number {
  const last = m.lastShown[b.id];
  const freshness = last === undefined ? 3 : 0.1 + 0.9 * (1 - Math.exp(-(now - last) / RHYTHM[b.tier].freshness));
  return (b.weight ?? 1) * freshness;
}

function pick(catalogue: readonly Behaviour[], tier: Tier, m: DirectorMemory, s: Signals, asleep: boolean, random: Random): Behaviour | null {
  let pool = catalogue.filter((b) => b.tier === tier && eligible(b, m, s, asleep));
  if (pool.length === 0) return null;
  const inPool = new Set(pool.map((b) => b.id));
  const avoid = [...new Set(m.recent[tier].filter((id) => inPool.has(id)))].slice(0, Math.min(2, pool.length - 1));
  pool = pool.filter((b) => !avoid.includes(b.id));
  const chances = pool.map((b) => chance(b, m, s.now));
  let r = random() * chances.reduce((sum, c) => sum + c, 0);
  for (let i = 0; i < pool.length; i++) {
    r -= chances[i]!;
    if (r <= 0) return pool[i]!;
  }
  return pool[pool.length - 1]!;
}

function gap(tier: Tier, tempo: number, random: Random): number {
  const [lo, hi] = RHYTHM[tier].gap;
  let ms = lo + (hi - lo) * random() ** 1.6;
  if (tier === "small") {
    const second = random();
    if (second < 0.12) ms = 3_000 + 4_000 * random();
    else if (second > 0.9) ms *= 1.6;
  }
  return tier === "legend" ? ms : ms * tempo;
}

function record(m: DirectorMemory, tier: Tier, seconds: number, now: number, tempo: number, random: Random, id?: string): void {
  if (id !== undefined) {
    m.lastShown[id] = now;
    m.shown[id] = (m.shown[id] ?? 0) + 1;
    m.today[tier] += 1;
    m.recent[tier] = [id, ...m.recent[tier]].slice(0, KEPT_RECENT);
  }
  const after = m.seenMs + seconds * 1_000;
  m.nextAt.small = Math.max(m.nextAt.small, after + gap("small", tempo, random));
  if (tier !== "small") m.nextAt.act = Math.max(m.nextAt.act, after + gap("act", tempo, random));
  if (tier === "rare" || tier === "legend") m.nextAt.rare = Math.max(m.nextAt.rare, after + gap("rare", tempo, random));
  if (tier === "legend") m.legendDueAt = now + gap("legend", 1, random);
  clearOwed(m);
}

const pairTempo = (moods: Signals["moods"]) => Math.min(tempoOf(moods.a), tempoOf(moods.b));
const calmMood = (mood: Mood) => mood === "ready" || mood === "normal";

// Records a clip the caller started itself: a behaviour, or a length in seconds counted as an act.
export function played(previous: DirectorMemory, what: Behaviour | number, at: number | Signals, random: Random): DirectorMemory {
  const m = copy(previous);
  let now: number;
  let tempo = 1;
  if (typeof at === "number") now = at;
  else {
    newDay(m, at.day);
    now = at.now;
    tempo = pairTempo(at.moods);
  }
  if (typeof what === "number") record(m, "act", Math.max(0, what), now, tempo, random);
  else record(m, what.tier, what.seconds, now, tempo, random, what.id);
  return m;
}

// One step. When the caller cannot start the answer's behaviour it calls again from the same
// previous record with that behaviour left out of the catalogue.
export function direct(catalogue: readonly Behaviour[], previous: DirectorMemory, s: Signals, random: Random): Step {
  const m = copy(previous);
  newDay(m, s.day);
  const opened = s.visible && !m.wasVisible;
  const away = m.lastSeenAt === 0 ? Infinity : s.now - m.lastSeenAt;
  if (s.visible && m.wasVisible) m.seenMs += Math.min(STEP_MAX_MS, Math.max(0, s.now - m.lastStepAt));
  m.lastStepAt = s.now;
  m.wasVisible = s.visible;
  if (!s.visible) {
    clearOwed(m);
    return { play: null, why: "hidden", asleep: false, memory: m };
  }
  m.lastSeenAt = s.now;
  if (opened) {
    m.openSince = s.now;
    if (away >= OPENING_AWAY_MS) {
      m.opens = [s.now, ...m.opens].slice(0, KEPT_OPENS);
      if (!s.busy) {
        m.owedOpenAt = s.now;
        m.owedAwayMs = Math.min(away, NEVER_SEEN);
      }
    }
  }
  if (m.owedOpenAt !== undefined && s.now - m.owedOpenAt > OWED_GREETING_MS) clearOwed(m);
  const calm = calmMood(s.moods.a) && calmMood(s.moods.b);

  const napAfter = finite(s.sleepAfterMs) ? s.sleepAfterMs : SLEEP_AFTER_MS;
  const tired = !opened && m.owedOpenAt === undefined && calm && s.now - m.openSince >= napAfter && s.pointerIdleMs >= napAfter;
  if (m.napEndsAt !== undefined && (!tired || s.now >= m.napEndsAt)) {
    delete m.napEndsAt;
    m.noNapBefore = s.now + within(AWAKE_AFTER_NAP_MS, random());
  }
  if (m.napEndsAt === undefined && tired && s.now >= (m.noNapBefore ?? 0)) m.napEndsAt = s.now + within(NAP_MS, random());
  const asleep = m.napEndsAt !== undefined;

  if (s.busy) return { play: null, why: "busy", asleep, memory: m };
  const tempo = pairTempo(s.moods) * (asleep ? 2.5 : 1);
  const start = (b: Behaviour, why: string): Step => {
    record(m, b.tier, b.seconds, s.now, tempo, random, b.id);
    return { play: b, why, asleep, memory: m };
  };

  if (opened && m.owedOpenAt === undefined) return { play: null, why: "reopened at once", asleep, memory: m };
  if (m.owedOpenAt !== undefined) {
    if (s.now >= m.legendDueAt && calm) {
      const legend = pick(catalogue, "legend", m, s, false, random);
      if (legend) return start(legend, "legend: due, at an opening");
    }
    const gone = m.owedAwayMs ?? away;
    const habit = m.opens.filter((t) => s.now - t < HOUR_MS).length > HABIT_OPENS;
    const first = gone >= NEVER_SEEN || m.today.act + m.today.small === 0;
    const long = gone >= 4 * HOUR_MS;
    const wanted: Tier = habit ? "small" : first || long ? "act" : random() < 0.6 ? "act" : "small";
    const tiers: Tier[] = habit ? ["small"] : wanted === "act" ? ["act", "small"] : ["small", "act"];
    const why = habit ? "opening: used to you, a small one" : first ? "opening: first of the day" : long ? "opening: after hours away" : "opening";
    for (const tier of tiers) {
      const b = pick(catalogue, tier, m, s, asleep, random);
      if (b) return start(b, why);
    }
    return { play: null, why: "opening: nothing fits", asleep, memory: m };
  }
  for (const tier of ["rare", "act", "small"] as const) {
    if (m.seenMs < m.nextAt[tier] || (asleep && tier !== "small")) continue;
    const b = pick(catalogue, tier, m, s, asleep, random);
    if (b) return start(b, `${tier}: its pause is over`);
  }
  return { play: null, why: asleep ? "asleep" : "resting", asleep, memory: m };
}

export interface LadderMemory {
  at: number[];
}

// The step of a reaction ladder for a touch now: repeated touches within the window climb it and
// stay on its last step; a touch after a quiet window starts again.
export function touch(ladder: Ladder, memory: LadderMemory, now: number): { step: string; memory: LadderMemory } {
  const at = [now, ...memory.at.filter((t) => now - t < ladder.windowMs)].slice(0, ladder.steps.length + 2);
  const index = Math.min(at.length, ladder.steps.length) - 1;
  return { step: ladder.steps[index] ?? "", memory: { at } };
}
