import { describe, expect, it } from "vitest";
import {
  dayOf, direct, loadMemory, newMemory, NEVER_SEEN, played, restore, RHYTHM, touch, type DirectorMemory, type Signals,
} from "./director";
import type { Behaviour } from "./catalogues/types";
import { VELUTARN_CATALOGUE } from "./catalogues/velutarn";
import { actorStep } from "./catalogue";

const T0 = 1_798_000_000_000;
const DAY = "2026-12-31";

// Answers the scripted draws in order, then `rest`; `calls` counts every draw taken.
function scripted(draws: number[], rest = 0.5) {
  const queue = [...draws];
  const r = () => {
    r.calls++;
    return queue.length ? queue.shift()! : rest;
  };
  r.calls = 0;
  return r;
}

// A small seeded generator for the long runs.
function seeded(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1_664_525 + 1_013_904_223) >>> 0;
    return s / 2 ** 32;
  };
}

const small = (id: string, extra: Partial<Behaviour> = {}): Behaviour => ({ id, tier: "small", actors: ["a"], seconds: 2, ...extra });
const act = (id: string, extra: Partial<Behaviour> = {}): Behaviour => ({ id, tier: "act", actors: ["a"], seconds: 8, ...extra });
const rare = (id: string, extra: Partial<Behaviour> = {}): Behaviour => ({ id, tier: "rare", actors: ["a", "b"], seconds: 10, ...extra });
const legend = (id: string): Behaviour => ({ id, tier: "legend", actors: ["a", "b"], seconds: 12 });

function sig(now: number, extra: Partial<Signals> = {}): Signals {
  return { now, visible: true, moods: { a: "ready", b: "ready" }, busy: false, pointerIdleMs: 0, hour: 12, day: DAY, ...extra };
}

// A record that has been seen for a while and has played today, so openings are plain ones.
function settled(now: number, extra: Partial<DirectorMemory> = {}): DirectorMemory {
  const m = newMemory(now, () => 0.5);
  return { ...m, wasVisible: true, lastSeenAt: now, lastStepAt: now, day: DAY, today: { small: 1, act: 1, rare: 0, legend: 0 }, ...extra };
}

describe("a new record", () => {
  it("holds the first small play until 4 s and the first act until 30 s of visible time", () => {
    const catalogue = [small("s1"), act("a1")];
    // The opening is busy, so no greeting is owed and the tiers' pauses rule.
    let step = direct(catalogue, newMemory(T0, () => 0.5), sig(T0, { busy: true }), () => 0.5);
    const plays: [number, string, string][] = [];
    for (let i = 1; i <= 40; i++) {
      step = direct(catalogue, step.memory, sig(T0 + i * 1_000), () => 0.5);
      if (step.play) plays.push([step.memory.seenMs, step.play.id, step.why]);
    }
    expect(plays[0]).toEqual([4_000, "s1", "small: its pause is over"]);
    expect(plays.find(([, id]) => id === "a1")).toEqual([30_000, "a1", "act: its pause is over"]);
  });

  it("puts the first legend 2 to 4 days out", () => {
    expect(newMemory(T0, () => 0).legendDueAt).toBe(T0 + 2 * 86_400_000);
    expect(newMemory(T0, () => 1).legendDueAt).toBe(T0 + 4 * 86_400_000);
  });

  it("counts only visible time, at most 5 s a step", () => {
    let m = settled(T0);
    m = direct([], m, sig(T0 + 60_000), () => 0.5).memory; // 60 s between two visible steps
    expect(m.seenMs).toBe(5_000);
    m = direct([], m, sig(T0 + 61_000, { visible: false }), () => 0.5).memory;
    m = direct([], m, sig(T0 + 62_000, { visible: false }), () => 0.5).memory;
    expect(m.seenMs).toBe(5_000);
    m = direct([], m, sig(T0 + 63_000), () => 0.5).memory; // reopening adds nothing
    expect(m.seenMs).toBe(5_000);
    m = direct([], m, sig(T0 + 64_000), () => 0.5).memory;
    expect(m.seenMs).toBe(6_000);
  });

  it("keeps advancing time and naps while busy but picks nothing", () => {
    const m = settled(T0, { seenMs: 100_000, openSince: T0 - 400_000 });
    const step = direct([small("s1", { asleep: "also" })], m, sig(T0 + 1_000, { busy: true, pointerIdleMs: 400_000 }), () => 0.5);
    expect(step).toMatchObject({ play: null, why: "busy", asleep: true });
    expect(step.memory.seenMs).toBe(101_000);
    expect(step.memory.napEndsAt).toBe(T0 + 1_000 + 210_000);
  });

  it("plays only what the birds' moods allow from the bird catalogue", () => {
    const random = seeded(11);
    const moods = [{ a: "critical", b: "low" }, { a: "ready", b: "ready" }, { a: "stale", b: "error" }] as const;
    let m = settled(T0);
    const played: string[] = [];
    for (let i = 1; i <= 6 * 3_600; i++) {
      const pair = moods[Math.floor(i / 3_600) % 3]!;
      const step = direct(VELUTARN_CATALOGUE.behaviours, m, sig(T0 + i * 1_000, { moods: { ...pair } }), random);
      m = step.memory;
      if (!step.play) continue;
      played.push(step.play.id);
      for (const actor of step.play.actors) if (step.play.moods) expect(step.play.moods).toContain(pair[actor]);
    }
    expect(played.length).toBeGreaterThan(100);
    expect(played).toContain("p-valvab-a");
    expect(played).toContain("p-kuulatab-b");
    expect(played.some((id) => id.startsWith("p-tants") || id.startsWith("p-saputab") || id === "pair-haigutus")).toBe(true);
  });

  it("never changes the record it was given", () => {
    const m = settled(T0, { seenMs: 100_000 });
    const before = JSON.stringify(m);
    direct([small("s1"), act("a1")], m, sig(T0 + 1_000), () => 0.5);
    played(m, act("a1"), T0, () => 0.5);
    expect(JSON.stringify(m)).toBe(before);
  });
});

describe("draws", () => {
  it("takes them in order at a plain opening: the tier, the pick, then the gaps", () => {
    const catalogue = [small("s1"), act("a1"), act("a2")];
    const m = settled(T0, { wasVisible: false, lastSeenAt: T0 - 30_000, seenMs: 50_000, nextAt: { small: 0, act: 0, rare: 0 } });
    // 0.5 < 0.6: an act; 0.9 of the two fresh acts' chances: the second; small gap 1.0 then 0.5 (kept);
    // act gap 0.
    const r = scripted([0.5, 0.9, 1, 0.5, 0]);
    const step = direct(catalogue, m, sig(T0), r);
    expect(step.play?.id).toBe("a2");
    expect(step.why).toBe("opening");
    expect(r.calls).toBe(5);
    expect(step.memory.nextAt).toEqual({ small: 50_000 + 8_000 + 24_000, act: 50_000 + 8_000 + 25_000, rare: 0 });
    expect(step.memory.owedOpenAt).toBeUndefined();
  });

  it("greets with a small one when the tier draw is 0.6 or more", () => {
    const m = settled(T0, { wasVisible: false, lastSeenAt: T0 - 30_000 });
    const step = direct([small("s1"), act("a1")], m, sig(T0), scripted([0.7]));
    expect(step.play?.id).toBe("s1");
    expect(step.why).toBe("opening");
  });

  it.each<[string, number[], number]>([
    ["a plain small gap", [0, 0.5], 7_000],
    ["a long one", [1, 0.5], 24_000],
    ["a short one from the third draw", [1, 0.05, 0.5], 5_000],
    ["a stretched one", [0, 0.95], 7_000 * 1.6],
  ])("%s", (_name, draws, gapMs) => {
    const m = settled(T0, { seenMs: 10_000, nextAt: { small: 0, act: 0, rare: 0 } });
    expect(played(m, small("s1"), T0, scripted(draws)).nextAt.small).toBeCloseTo(10_000 + 2_000 + gapMs, 6);
  });

  it("shapes the gap as draw^1.6 and scales it by the slower bird's tempo", () => {
    const m = settled(T0, { seenMs: 0, nextAt: { small: 0, act: 0, rare: 0 } });
    const at = sig(T0, { moods: { a: "ready", b: "critical" } });
    const next = played(m, act("a1"), at, scripted([0.5, 0.5, 0.5]));
    const smallGap = (7_000 + 17_000 * 0.5 ** 1.6) * 0.6;
    const actGap = (25_000 + 30_000 * 0.5 ** 1.6) * 0.6;
    expect(next.nextAt.small).toBeCloseTo(8_000 + smallGap, 6);
    expect(next.nextAt.act).toBeCloseTo(8_000 + actGap, 6);
  });

  it("moves the legend's due time on without tempo", () => {
    const m = settled(T0);
    const next = played(m, legend("l1"), sig(T0, { moods: { a: "empty", b: "empty" } }), () => 0);
    expect(next.legendDueAt).toBe(T0 + 432_000_000);
    expect(next.nextAt.rare).toBeGreaterThan(m.nextAt.rare);
  });

  it("records a bare length as an act, negative lengths as 0, and counts nothing", () => {
    const m = settled(T0, { seenMs: 1_000, nextAt: { small: 0, act: 0, rare: 0 } });
    const next = played(m, -5, T0, () => 0);
    // Draws of 0: the small gap's second draw is below 0.12, so it is 3,000 + 4,000 × 0.
    expect(next.nextAt).toEqual({ small: 1_000 + 3_000, act: 1_000 + 25_000, rare: 0 });
    expect(next.today).toEqual(m.today);
    expect(next.shown).toEqual({});
  });

  it("walks the weighted pool in catalogue order", () => {
    // Chances: fresh behaviours 3 × weight, so 3, 6, 3 of 12.
    const catalogue = [small("s1"), small("s2", { weight: 2 }), small("s3")];
    const m = settled(T0, { seenMs: 10_000 });
    const pickAt = (draw: number) => direct(catalogue, m, sig(T0 + 1_000), scripted([draw])).play?.id;
    expect([pickAt(0), pickAt(0.25), pickAt(0.26), pickAt(0.75), pickAt(0.76), pickAt(1)]).toEqual(["s1", "s1", "s2", "s2", "s3", "s3"]);
  });
});

describe("eligibility", () => {
  const ready = settled(T0, { seenMs: 10_000 });
  it.each<[string, Behaviour, Partial<Signals>, boolean]>([
    ["moods of every actor", rare("r", { tier: "small", moods: ["ready"] }), { moods: { a: "ready", b: "low" } }, false],
    ["moods fit", small("m", { moods: ["ready", "low"] }), { moods: { a: "low", b: "stale" } }, true],
    ["inside its hours", small("h", { hours: [9, 17] }), { hour: 16 }, true],
    ["at the end of its hours", small("h", { hours: [9, 17] }), { hour: 17 }, false],
    ["hours past midnight", small("n", { hours: [22, 6] }), { hour: 3 }, true],
    ["outside hours past midnight", small("n", { hours: [22, 6] }), { hour: 12 }, false],
    ["asleep-only while awake", small("z", { asleep: "only" }), {}, false],
  ])("%s", (_name, b, signals, plays) => {
    expect(direct([b], ready, sig(T0 + 1_000, signals), () => 0.5).play?.id ?? null).toBe(plays ? b.id : null);
  });

  it("never repeats a behaviour within its cooldown and keeps the per-day caps", () => {
    const catalogue = [small("s1"), small("s2"), act("a1"), act("a2"), rare("r1"), rare("r2")];
    const random = seeded(7);
    let m = settled(T0);
    const starts: Record<string, number[]> = {};
    const rareByDay: Record<string, number> = {};
    for (let i = 1; i <= 40 * 3_600; i++) {
      const now = T0 + i * 1_000;
      const day = i < 20 * 3_600 ? DAY : "2027-01-01";
      const step = direct(catalogue, m, sig(now, { day }), random);
      m = step.memory;
      if (!step.play) continue;
      (starts[step.play.id] ??= []).push(now);
      if (step.play.tier === "rare") rareByDay[day] = (rareByDay[day] ?? 0) + 1;
    }
    for (const b of catalogue) {
      const times = starts[b.id] ?? [];
      expect(times.length).toBeGreaterThan(1);
      for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeGreaterThanOrEqual(RHYTHM[b.tier].cooldown);
    }
    expect(rareByDay).toEqual({ [DAY]: 12, "2027-01-01": 12 });
  });

  it("resets the rare cap on a new date", () => {
    const m = settled(T0, { seenMs: 1_000_000, today: { small: 1, act: 1, rare: 12, legend: 0 } });
    expect(direct([rare("r1")], m, sig(T0 + 1_000), () => 0.5).why).toBe("resting");
    const next = direct([rare("r1")], m, sig(T0 + 1_000, { day: "2027-01-01" }), () => 0.5);
    expect(next.play?.id).toBe("r1");
    expect(next.memory.today).toEqual({ small: 0, act: 0, rare: 1, legend: 0 });
    expect(next.memory.day).toBe("2027-01-01");
  });

  it("avoids the two newest recent ids while another fits, and plays a pool of one", () => {
    const catalogue = [small("s1"), small("s2"), small("s3")];
    const m = settled(T0, { seenMs: 10_000, recent: { small: ["s1", "s1", "s2"], act: [], rare: [], legend: [] } });
    for (const draw of [0, 0.5, 1]) expect(direct(catalogue, m, sig(T0 + 1_000), scripted([draw])).play?.id).toBe("s3");
    const two = settled(T0, { seenMs: 10_000, recent: { small: ["s2", "s1"], act: [], rare: [], legend: [] } });
    expect(direct(catalogue.slice(0, 2), two, sig(T0 + 1_000), scripted([0])).play?.id).toBe("s1");
    expect(direct([small("s1")], two, sig(T0 + 1_000), () => 0).play?.id).toBe("s1");
  });
});

describe("openings", () => {
  function openAfter(awayMs: number, m: DirectorMemory, catalogue: Behaviour[] = [small("s1"), act("a1")], random = () => 0.5) {
    const hidden = direct(catalogue, m, sig(T0, { visible: false }), random).memory;
    return direct(catalogue, hidden, sig(T0 + awayMs), random);
  }

  it("answers a reopening within 20 s with nothing", () => {
    const step = openAfter(10_000, settled(T0 - 1_000));
    expect(step).toMatchObject({ play: null, why: "reopened at once" });
    expect(step.memory.opens).toEqual([]);
  });

  it("greets after 30 s away with an act or a small one", () => {
    const step = openAfter(30_000, settled(T0 - 1_000));
    expect(["a1", "s1"]).toContain(step.play?.id);
    expect(step.why).toBe("opening");
    expect(step.memory.opens).toEqual([T0 + 30_000]);
  });

  it.each<[string, Partial<DirectorMemory>, number, string, string]>([
    ["first of the day", { today: { small: 0, act: 0, rare: 0, legend: 0 } }, 30_000, "a1", "opening: first of the day"],
    ["hours away", {}, 5 * 3_600_000, "a1", "opening: after hours away"],
    ["used to you", { opens: [1, 2, 3, 4, 5, 6, 7].map((k) => T0 - k * 60_000) }, 30_000, "s1", "opening: used to you, a small one"],
  ])("%s", (_name, extra, awayMs, id, why) => {
    const step = openAfter(awayMs, settled(T0 - 1_000, extra), undefined, () => 0.99);
    expect(step.play?.id).toBe(id);
    expect(step.why).toBe(why);
  });

  it("falls back to small when no act fits, and says so when nothing does", () => {
    expect(openAfter(5 * 3_600_000, settled(T0 - 1_000), [small("s1")]).play?.id).toBe("s1");
    expect(openAfter(5 * 3_600_000, settled(T0 - 1_000), [act("a1", { moods: ["low"] })]).why).toBe("opening: nothing fits");
  });

  it("owes the greeting for 8 s, so a busy first second still gets one", () => {
    const hidden = direct([], settled(T0 - 1_000), sig(T0, { visible: false }), () => 0.5).memory;
    // Opening while a clip still plays: no greeting is owed at all.
    expect(direct([act("a1")], hidden, sig(T0 + 60_000, { busy: true }), () => 0.5).memory.owedOpenAt).toBeUndefined();
    const opened = direct([], hidden, sig(T0 + 60_000), () => 0.5);
    expect(opened.why).toBe("opening: nothing fits");
    expect(direct([act("a1")], opened.memory, sig(T0 + 68_000), () => 0.5).why).toBe("opening");
    expect(direct([act("a1")], opened.memory, sig(T0 + 68_001), () => 0.5).memory.owedOpenAt).toBeUndefined();
  });

  it("marks a never-seen opening with the largest exact integer, so the record stays JSON", () => {
    const m = newMemory(T0, () => 0.5);
    const step = direct([], m, sig(T0 + 1_000), () => 0.5);
    expect(step.memory.owedAwayMs).toBe(NEVER_SEEN);
    expect(JSON.parse(JSON.stringify(step.memory)).owedAwayMs).toBe(9_007_199_254_740_991);
  });

  it("plays a due legend at an opening only with both birds calm", () => {
    const catalogue = [legend("l1"), act("a1")];
    const m = settled(T0 - 1_000, { legendDueAt: T0 });
    const calm = openAfter(60_000, m, catalogue);
    expect(calm.play?.id).toBe("l1");
    expect(calm.why).toBe("legend: due, at an opening");
    const hidden = direct(catalogue, m, sig(T0, { visible: false }), () => 0.5).memory;
    const low = direct(catalogue, hidden, sig(T0 + 60_000, { moods: { a: "ready", b: "low" } }), () => 0.5);
    expect(low.play?.id).toBe("a1");
    // Not at an opening, a due legend waits.
    expect(direct([legend("l1")], settled(T0, { legendDueAt: T0, seenMs: 1e9 }), sig(T0 + 1_000), () => 0.5).play).toBeNull();
  });
});

describe("naps", () => {
  const nappy = [small("z", { asleep: "also" }), small("awake"), act("a1", { asleep: "also" })];
  const idle = (now: number, extra: Partial<Signals> = {}) => sig(now, { pointerIdleMs: 400_000, ...extra });

  it("starts a nap after calm idle minutes, plays only sleepy small ones at 2.5 × the gaps, and ends on a low mood", () => {
    const m = settled(T0, { openSince: T0 - 400_000, seenMs: 1_000_000, nextAt: { small: 0, act: 0, rare: 0 } });
    const r = scripted([0, 0, 0, 0.5]); // nap length, pick, small gap
    const step = direct(nappy, m, idle(T0 + 1_000), r);
    expect(step.asleep).toBe(true);
    expect(step.memory.napEndsAt).toBe(T0 + 1_000 + 120_000);
    expect(step.play?.id).toBe("z");
    expect(step.memory.nextAt.small).toBeCloseTo(1_001_000 + 2_000 + 7_000 * 2.5, 6);

    const woke = direct(nappy, step.memory, idle(T0 + 2_000, { moods: { a: "low", b: "ready" } }), scripted([0]));
    expect(woke.asleep).toBe(false);
    expect(woke.memory.noNapBefore).toBe(T0 + 2_000 + 360_000);
    // Calm again soon after: no new nap before noNapBefore.
    expect(direct(nappy, woke.memory, idle(T0 + 300_000), () => 0.5).asleep).toBe(false);
    expect(direct(nappy, woke.memory, idle(T0 + 362_000), () => 0.5).asleep).toBe(true);
  });

  it("ends a nap at its end time and honours the caller's sleep-after", () => {
    const asleep = settled(T0, { openSince: T0 - 400_000, napEndsAt: T0 + 5_000 });
    expect(direct([], asleep, idle(T0 + 1_000), () => 0.5).why).toBe("asleep");
    expect(direct([], asleep, idle(T0 + 5_000), () => 1).memory).toMatchObject({ noNapBefore: T0 + 5_000 + 600_000 });
    const early = settled(T0, { openSince: T0 - 70_000 });
    expect(direct([], early, sig(T0, { pointerIdleMs: 70_000 }), () => 0.5).asleep).toBe(false);
    expect(direct([], early, sig(T0, { pointerIdleMs: 70_000, sleepAfterMs: 60_000 }), () => 0.5).asleep).toBe(true);
  });
});

describe("stored records", () => {
  const good = () => JSON.parse(JSON.stringify({ ...settled(T0), owedOpenAt: T0, owedAwayMs: 40_000, wasVisible: true, napEndsAt: T0 + 1 }));

  it("restores a stored record without its owed greeting and as not visible", () => {
    const m = restore(good());
    expect(m).not.toBeNull();
    expect(m!.wasVisible).toBe(false);
    expect(m!.owedOpenAt).toBeUndefined();
    expect(m!.owedAwayMs).toBeUndefined();
    expect(m!.napEndsAt).toBe(T0 + 1);
    expect(restore(JSON.parse(JSON.stringify(newMemory(T0, () => 0.5))))).toEqual(newMemory(T0, () => 0.5));
  });

  it.each<[string, (r: Record<string, any>) => void]>([
    ["version 2", (r) => (r.v = 2)],
    ["no version", (r) => delete r.v],
    ["no seenMs", (r) => delete r.seenMs],
    ["no nextAt.rare", (r) => delete r.nextAt.rare],
    ["a text for legendDueAt", (r) => (r.legendDueAt = "soon")],
    ["Infinity in seenMs", (r) => (r.seenMs = Infinity)],
    ["NaN in openSince", (r) => (r.openSince = NaN)],
    ["null lastSeenAt (what Infinity becomes in JSON)", (r) => (r.lastSeenAt = null)],
    ["shown as a list", (r) => (r.shown = [])],
    ["a lastShown time that is not a number", (r) => (r.lastShown = { x: null })],
    ["day as a number", (r) => (r.day = 20261231)],
    ["a tier missing from today", (r) => delete r.today.legend],
    ["a recent list that is not a list", (r) => (r.recent.act = "a1")],
    ["opens not a list", (r) => (r.opens = {})],
  ])("refuses %s", (_name, spoil) => {
    const r = good();
    spoil(r);
    expect(restore(r)).toBeNull();
  });

  it.each([null, 3, "x", []])("refuses %j", (x) => expect(restore(x)).toBeNull());

  it("restores every record the director writes, through JSON", () => {
    const random = seeded(3);
    let m = newMemory(T0, random);
    for (let i = 1; i <= 3_000; i++) {
      const visible = i % 700 < 600;
      m = direct(VELUTARN_CATALOGUE.behaviours, m, sig(T0 + i * 1_000, { visible, pointerIdleMs: i * 1_000 }), random).memory;
      const back = restore(JSON.parse(JSON.stringify(m)));
      expect(back).not.toBeNull();
      expect(back!.seenMs).toBe(m.seenMs);
    }
  });

  it("replaces an unreadable or missing stored text with a new record", () => {
    const fresh = newMemory(T0, () => 0.5);
    for (const text of [null, "{not json", '{"v":2}', "null"]) expect(loadMemory(text, T0, () => 0.5)).toEqual(fresh);
    const kept = settled(T0 - 5, { seenMs: 123 });
    expect(loadMemory(JSON.stringify(kept), T0, () => 0.5).seenMs).toBe(123);
  });
});

describe("reaction ladders", () => {
  const ladder = VELUTARN_CATALOGUE.ladders.clickAwake!;
  it("climbs within the window, stays on the last step, and starts again after a quiet window", () => {
    let memory = { at: [] as number[] };
    const steps: string[] = [];
    for (const t of [0, 10_000, 20_000, 30_000, 100_000]) {
      const r = touch(ladder, memory, T0 + t);
      memory = r.memory;
      steps.push(actorStep(r.step, "a"));
    }
    expect(steps).toEqual(["p-sugamine-a", "p-tukub-a", "p-haigutab-a", "p-haigutab-a", "p-sugamine-a"]);
    expect(memory.at).toEqual([T0 + 100_000]);
  });

  it("keeps at most the number of steps plus two times", () => {
    let memory = { at: [] as number[] };
    for (let i = 0; i < 9; i++) memory = touch(ladder, memory, T0 + i).memory;
    expect(memory.at).toHaveLength(5);
  });
});

describe("the local date", () => {
  it("is year, month and day with leading zeros", () => {
    expect(dayOf(new Date(2027, 0, 5, 23, 59))).toBe("2027-01-05");
  });
});
