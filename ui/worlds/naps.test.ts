import { describe, expect, it } from "vitest";
import { napStep, newNaps, type NapInput, type Naps } from "./naps";

const BOUTS = { sleep: [120_000, 240_000] as [number, number], wake: [240_000, 480_000] as [number, number] };

// Runs the plan second by second of seen time; answers the first second each slot slept and
// whether both ever slept at once.
function run(plan: Naps, seconds: number, input: Partial<NapInput> = {}, random = () => 0.5, start = 0) {
  const first: [number | null, number | null] = [null, null];
  let both = false;
  let last: [boolean, boolean] = [false, false];
  for (let s = 1; s <= seconds; s++) {
    const now = start + s * 1000;
    last = napStep(plan, { now, dtSeen: 1000, mood: "ready", idleS: 0, sleepAfterS: 60, clickAwakeUntil: [0, 0], awayBouts: BOUTS, ...input }, random);
    for (const i of [0, 1] as const) if (last[i] && first[i] === null) first[i] = s;
    if (last[0] && last[1]) both = true;
  }
  return { first, both, last };
}

describe("napStep", () => {
  it.each([
    ["lowest draws", 0, 600, 600 + 360],
    ["middle draws", 0.5, 750, 750 + 540],
    ["highest draws", 0.999999, 900, 900 + 720],
  ])("starts the first nap after 10 to 15 minutes seen, the second slot later (%s)", (_, r, a, b) => {
    const { first, both } = run(newNaps(), 1800, {}, () => r);
    expect(first[0]).toBe(Math.round(a));
    // The second slot waits while the first still naps.
    expect(first[1]).toBeGreaterThanOrEqual(Math.round(b));
    expect(both).toBe(false);
  });

  it("never lets both birds start planned naps together, even when both are due", () => {
    const plan = newNaps();
    plan.next = [1000, 1000];
    const { both, first } = run(plan, 400);
    expect(first[0]).toBe(1);
    expect(first[1]).toBeGreaterThan(1);
    expect(both).toBe(false);
  });

  it.each([
    ["critical", 900_000],
    ["empty", 900_000],
    ["low", 600_000],
  ])("a %s mood ends a nap and blocks naps for its span after the last such step", (mood, span) => {
    const plan = newNaps();
    plan.next = [1000, 5_000_000];
    expect(run(plan, 5).first[0]).toBe(1);
    const blocked = napStep(plan, { now: 10_000, dtSeen: 1000, mood, idleS: 0, sleepAfterS: 60, clickAwakeUntil: [0, 0], awayBouts: BOUTS }, () => 0.5);
    expect(blocked).toEqual([false, false]);
    expect(plan.blockUntil).toBe(10_000 + span);
    plan.next[0] = 0.5;
    // Blocked: a due slot looks again a minute of seen time later.
    const seen = plan.seenMs;
    run(plan, 1, {}, () => 0.5, 10_000);
    expect(plan.next[0]).toBe(seen + 1000 + 60_000);
    plan.next[0] = 0.5;
    const after = run(plan, 1, {}, () => 0.5, 10_000 + span);
    expect(after.last[0]).toBe(true);
  });

  it("a woken slot ends its nap and waits out its click-awake time", () => {
    const plan = newNaps();
    plan.next = [1000, 5_000_000];
    run(plan, 2);
    const r = napStep(plan, { now: 3000, dtSeen: 1000, mood: "ready", idleS: 0, sleepAfterS: 60, clickAwakeUntil: [183_000, 0], awayBouts: BOUTS }, () => 0.5);
    expect(r[0]).toBe(false);
    expect(plan.until[0]).toBe(0);
  });

  it("counts nobody for the second slot after the sleep-after time and for the first after twice it", () => {
    const at = (idleS: number) => napStep(newNaps(), { now: 1000, dtSeen: 1000, mood: "ready", idleS, sleepAfterS: 60, clickAwakeUntil: [0, 0], awayBouts: BOUTS }, () => 0.5);
    expect(at(59)).toEqual([false, false]);
    expect(at(61)).toEqual([false, true]);
    expect(at(121)).toEqual([true, true]);
  });

  it("dozes and wakes in away bouts while nobody is there, and a click keeps the bird awake", () => {
    const plan = newNaps();
    const seq: boolean[] = [];
    for (let s = 1; s <= 800; s++) {
      seq.push(napStep(plan, { now: s * 1000, dtSeen: 1000, mood: "critical", idleS: 200, sleepAfterS: 60, clickAwakeUntil: [0, 0], awayBouts: BOUTS }, () => 0)[1]);
    }
    // 120 s asleep, then 240 s awake, then asleep again: bouts apply even in a critical mood.
    expect(seq.slice(0, 120).every(Boolean)).toBe(true);
    expect(seq.slice(121, 360).some(Boolean)).toBe(false);
    expect(seq[365]).toBe(true);
    const woken = napStep(plan, { now: 801_000, dtSeen: 1000, mood: "ready", idleS: 200, sleepAfterS: 60, clickAwakeUntil: [0, 900_000], awayBouts: BOUTS }, () => 0);
    expect(woken[1]).toBe(false);
  });

  it("without away bouts nobody present means asleep", () => {
    expect(napStep(newNaps(), { now: 1000, dtSeen: 1000, mood: "ready", idleS: 500, sleepAfterS: 60, clickAwakeUntil: [0, 0], awayBouts: null }, () => 0.5)).toEqual([true, true]);
  });
});
